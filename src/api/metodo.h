// The server-methods class of the REST interface: one instance per client session; its
// public methods are the endpoints, published through the table metodoServerClass() returns.
// Calls of one session share the instance and may run at once, so an endpoint keeps all its
// state (data module, documents) in locals; the class has no fields.
#pragma once

#include "platform/rest/method_table.h"

class Metodo {
public:
    Metodo() = default;

    // Company data, version and auxiliary endpoints.
    void GET_DATOS_EMPRESA(rest::Call& call);
    void VERSION(rest::Call& call);
    void ACEPTAR_PEDIDO(rest::Call& call);
    void UpdateOrders(rest::Call& call);
    void about(rest::Call& call);
    void UpdateDatosD(rest::Call& call);
    void AcceptStatusVer(rest::Call& call);
    void ParseJson(rest::Call& call);

    // Portal login and users.
    void updateVERIFICA_USUARIO(rest::Call& call);
    void UpdateNUEVO_USUARIO(rest::Call& call);
    void AcceptACTUALIZA_CLIENTE(rest::Call& call);
    void GET_USUARIOS_REGISTRADOS(rest::Call& call);
    void GET_CLIENTES(rest::Call& call);
    void GET_CLIENTE(rest::Call& call);

    // Portal configuration and the lists of its screen.
    void AcceptACTUALIZA_CONFIGURACION(rest::Call& call);
    void GET_CONFIG(rest::Call& call);
    void GET_LISTAS(rest::Call& call);

    // Orders, quotations and cancellation.
    void updatePEDIDOS(rest::Call& call);
    void updateCOTIZACIONES(rest::Call& call);
    void updateGENERA_DOCUMENTOS_VENTAS_C(rest::Call& call);
    void updateCANCELA_DOCUMENTO(rest::Call& call);

    // Catalogue search and the article, image, stock and variant feeds.
    void BUSQUEDA_ARTICULOS(rest::Call& call);
    void ARTICULOS(rest::Call& call);
    void IMAGENES(rest::Call& call);
    void GET_EXISTENCIAS(rest::Call& call);
    void VARIANTES(rest::Call& call);
    // Account statements and credit balance.
    void GET_ESTADO_DE_CUENTA(rest::Call& call);
    void updateGET_SALDOCRE(rest::Call& call);

    // Client document lists and document detail.
    void GET_DOCTOS_VE_CLI(rest::Call& call);
    void GET_DOCUMENTOS_CLIENTE(rest::Call& call);
    void updateGET_DOCUMENTO_PDF(rest::Call& call);

    // Invoicing: an order becomes a sealed invoice (invoicing_endpoints.cpp).
    void updateGENERA_FACTURA(rest::Call& call);
    // Client feed and balances (client_feeds.cpp).
    void CLIENTES(rest::Call& call);
    void SALDOS(rest::Call& call);
    // Order and quotation feeds (order_feeds.cpp), route sheets (route_sheets_feed.cpp),
    // catalogue lists (list_feeds.cpp), discount policies (discount_policies_feed.cpp).
    void PEDIDOS(rest::Call& call);
    void COTIZACIONES(rest::Call& call);
    void PEDIDOS_PENDIENTES(rest::Call& call);
    void HOJAS_RUTAS(rest::Call& call);
    void LISTAS(rest::Call& call);
    void VENDEDORES(rest::Call& call);
    void COBRADORES(rest::Call& call);
    void DESCUENTOS(rest::Call& call);

    // Clients and their addresses.
    void updateNUEVO_CLIENTE(rest::Call& call);
    void updateDIRECCION(rest::Call& call);

    // Point-of-sale documents.
    void updateGENERA_DOCUMENTO_VENTAS_PV(rest::Call& call);

    // Payments: a receipt of the invoice's balance, with its payment document (payment_endpoints.cpp).
    void updateGENERA_CREDITO(rest::Call& call);

    // The PDF or the stored XML of a stamped document, in base64 (pdf_xml_endpoint.cpp).
    void UpdateGET_PDF_XML(rest::Call& call);

    // Text utilities.
    void CaracteresEsp(rest::Call& call);
    void LimpiarCadena(rest::Call& call);
};

// The class "Metodo" with its endpoints, as the host registers it with the REST dispatcher.
rest::ServerClass metodoServerClass();
