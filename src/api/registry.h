// Each topic of Metodo adds its endpoints, with their exact argument lists, to the class table.
#pragma once

#include "api/metodo.h"

namespace api {

using MetodoBuilder = rest::ClassBuilder<Metodo>;

// A declaration here adds nothing by itself: a topic's methods reach the class table when its
// function is called with the builder.
void registerCompanyEndpoints(MetodoBuilder& b);
void registerTextEndpoints(MetodoBuilder& b);
void registerUserEndpoints(MetodoBuilder& b);
void registerConfigEndpoints(MetodoBuilder& b);
void registerOrderEndpoints(MetodoBuilder& b);
// Adds updateCOTIZACIONES and updateGENERA_DOCUMENTOS_VENTAS_C, which take the same arguments.
void registerQuotationEndpoints(MetodoBuilder& b);
void registerCatalogueSearch(MetodoBuilder& b);
void registerCatalogueFeeds(MetodoBuilder& b);
void registerVariantsFeed(MetodoBuilder& b);
// Adds GET_ESTADO_DE_CUENTA and updateGET_SALDOCRE, which spell the client's id differently:
// ClienteID and Cliente_ID.
void registerStatementEndpoints(MetodoBuilder& b);
void registerDocumentListEndpoints(MetodoBuilder& b);
void registerDocumentDetailEndpoints(MetodoBuilder& b);
void registerInvoicingEndpoints(MetodoBuilder& b);
void registerClientFeeds(MetodoBuilder& b);
void registerOrderFeeds(MetodoBuilder& b);
// Adds HOJAS_RUTAS, whose page is made from Cantidad, Pagina and STotal.
void registerRouteSheetsFeed(MetodoBuilder& b);
void registerCatalogueLists(MetodoBuilder& b);
void registerDiscountPoliciesFeed(MetodoBuilder& b);
void registerClientEndpoints(MetodoBuilder& b);
void registerPosEndpoints(MetodoBuilder& b);
void registerPaymentEndpoints(MetodoBuilder& b);
void registerPdfXmlEndpoint(MetodoBuilder& b);

}  // namespace api
