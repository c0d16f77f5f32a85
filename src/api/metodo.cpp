/*
 * Assembles the table that publishes the REST endpoints: one builder, named "Metodo", passes
 * through the groups' registration functions, and build() turns what they bound into the class
 * handed to the host.
 */
#include "api/metodo.h"

#include "api/registry.h"

rest::ServerClass metodoServerClass() {
    api::MetodoBuilder b("Metodo");
    api::registerCompanyEndpoints(b);
    api::registerTextEndpoints(b);
    api::registerUserEndpoints(b);
    api::registerConfigEndpoints(b);
    api::registerOrderEndpoints(b);
    api::registerQuotationEndpoints(b);
    api::registerCatalogueSearch(b);
    api::registerCatalogueFeeds(b);
    api::registerVariantsFeed(b);
    api::registerStatementEndpoints(b);
    api::registerDocumentListEndpoints(b);
    api::registerDocumentDetailEndpoints(b);
    api::registerInvoicingEndpoints(b);
    api::registerClientFeeds(b);
    api::registerOrderFeeds(b);
    api::registerRouteSheetsFeed(b);
    api::registerCatalogueLists(b);
    api::registerDiscountPoliciesFeed(b);
    api::registerClientEndpoints(b);
    api::registerPosEndpoints(b);
    api::registerPaymentEndpoints(b);
    api::registerPdfXmlEndpoint(b);
    // An endpoint declared in Metodo but bound by none of the calls above is missing from the
    // table, though everything still compiles.
    return b.build();
}
