// Fills a copy of the demo company to a realistic volume, the same for the same seed: articles
// (a main key, prices in two lists, stock in three warehouses, a small image for one in ten),
// clients with their key and address, sales documents of five lines over two years (invoices,
// with some orders and quotations) and the receivables of the invoices. Each row is a copy of a
// demo row of its table with new keys and drawn values, so every column the ERP fills is filled.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Volume {
    int articles = 20000;
    int clients = 5000;
    int documents = 200000;
    int linesPerDocument = 5;
    int receivablesEvery = 4;  // one invoice in N gets its charge in receivables
    std::uint64_t seed = 24;
};

struct Generated {
    int articles = 0, clients = 0, documents = 0, lines = 0, receivables = 0;
    double seconds = 0;
};

// `database` is a file attached with the embedded engine as SYSDBA.
Generated generate(const std::string& database, const Volume& volume);

// Adds procedures to `database` (as generate() attaches it) until it holds `total`, as a real
// ERP's thousands do: each with four inputs and four outputs, none of them called. How many it
// held before.
int addProcedures(const std::string& database, int total);

}  // namespace bench
