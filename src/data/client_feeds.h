// The client feeds, each answering the JSON text of its reply:
//
//   clients         CLIENTES: a page of the clients the ERP reports changed in the window of
//                   bHoras hours, or at the initial load (bHoras below 1) of every client with a
//                   main address (or their count); each with its key, status, up to 50
//                   addresses, terms, salesperson, collector and balances
//   clientBalances  SALDOS: one client's balance object, as TfrmDataModule::getSaldosCli writes it
//
// They read through the module's IBQuery, IBQuery1 and IBQuery2 (and its balance datasets) in
// its transaction; a failure raises with its message, a failing balance with getSaldosCli's.
//
//   api::runFrame(call, options, [&](data::TfrmDataModule& dm) { return data::feed::clients(dm, bHoras, page); });
#pragma once

#include <string>

#include "data/data_module.h"
#include "data/paged_feed.h"

namespace data::feed {

std::string clients(TfrmDataModule& dm, int bHoras, const Page& page);

std::string clientBalances(TfrmDataModule& dm, int clienteId);

}  // namespace data::feed
