#include "api/sales_documents.h"

#include <array>
#include <stdexcept>

#include "api/documents/documento_checks.h"
#include "data/json_text.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

namespace api {

FrameOptions documentoFrame(std::string label, const std::string& key, const std::string& documento) {
    return {.label = std::move(label),
            .logInput = "DB: " + key + "  Docto a generar: " + documento,
            .writer = true,
            .connectionErrorPrefix = "Conexión:"};
}

documento::IXMLDocumentoType loadDocumento(data::TfrmDataModule& dm, std::string_view text) {
    dm.xmlWebservice.SetXML(text);
    return documento::GetDocumento(dm.xmlWebservice);
}

int lineCount(const documento::IXMLDetallesType& detalles) { return detalles.GetChildNodes().GetCount(); }

int idPorValor(data::TfrmDataModule& dm, std::string_view field, std::string_view table, std::string_view column,
               std::string_view value) {
    const std::string parameter(column);
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT " + std::string(field)).add("FROM " + std::string(table));
    q.add("WHERE " + parameter + " = :" + parameter);
    q.setText(parameter, value);
    q.open();
    int id = q.eof() ? 0 : q.field(field).asInt();
    q.close();
    return id;
}

int articuloDeClave(data::TfrmDataModule& dm, std::string_view clave) {
    return idPorValor(dm, "ARTICULO_ID", "CLAVES_ARTICULOS", "CLAVE_ARTICULO", clave);
}

std::string articuloNoRegistrado(std::string_view clave) {
    return "El artículo con clave " + std::string(clave) + " no se encuentra registrado.";
}

int almacenPorNombre(data::TfrmDataModule& dm, std::string_view nombre) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT ALMACEN_ID FROM ALMACENES WHERE UPPER(NOMBRE) = UPPER(:NOMBRE) ");
    q.setText("NOMBRE", nombre);
    q.open();
    int id = q.eof() ? 0 : q.field("ALMACEN_ID").asInt();
    q.close();
    return id;
}

std::string serieConfigurada(data::TfrmDataModule& dm, std::string_view tipoDocumento) {
    auto& q = dm.IBQuery();
    q.clear();
    q.add("SELECT A.CONFIG_ID, A.COLOR_BARRA, A.COLOR_TITULOS, A.COLOR_LETRA, A.COLOR_FONDO, A.ALMACEN_ID, ");
    q.add("A.SERIE, A.SMTP_MAIL, A.MAIL, A.PASS_MAIL, A.SERIE_COT, A.EXISTENCIAS, B.NOMBRE NOMBRE_ALMACEN ");
    q.add("FROM ZQVXQWEB_CONFIG A ");
    q.add("LEFT JOIN ALMACENES B ON (A.ALMACEN_ID = B.ALMACEN_ID) ");
    q.add("WHERE CONFIG_ID = 1 ");
    q.open();
    std::string serie;
    if (!q.eof()) {
        if (tipoDocumento == "C") serie = q.field("SERIE_COT").asString();
        else if (tipoDocumento == "P") serie = q.field("SERIE").asString();
    }
    q.close();
    return serie;
}

void checkDestino(const documento::IXMLEncabezadoType& enc, data::PedidoNuevo& pedido) {
    pedido.SucursalID = documento::checkSucursalID(enc);
    pedido.ViaEmbarqueID = documento::checkViaEmbarqueID(enc);
    pedido.DirCliId = documento::checkDirCliID(enc);
    pedido.DirFacId = documento::checkDirFacID(enc);
    documento::checkCliente(enc);
}

void camposParticulares(data::TfrmDataModule& dm, const documento::IXMLEncabezadoType& enc, int doctoVeId) {
    if (text::trim(enc.Get_Campo(1)).empty()) return;
    std::array<std::string, 10> campos;
    for (int i = 0; i < 10; ++i) campos[i] = text::trim(enc.Get_Campo(i + 1));
    std::string error;
    requireWritten(dm.InsertaCamposParticulares(doctoVeId, campos, error), error, "Encabezado campos particulares: ");
}

void requireWritten(int id, const std::string& error, std::string_view prefix) {
    if (id == 0 || !error.empty()) throw std::runtime_error(std::string(prefix) + error);
}

namespace {

// { "folio": "F", "TipoDocto":"T"  and the rest of the reply's pairs.
data::JsonObject respuesta(std::string_view folio, std::string_view tipoDocto) {
    data::JsonObject reply("{ ", ", ");
    reply.text("folio", erp::jsonEscape(folio)).layout(", ", ":").text("TipoDocto", erp::jsonEscape(tipoDocto));
    return reply;
}

}  // namespace

std::string respuestaCotizacion(std::string_view folio, std::string_view tipoDocto) {
    return respuesta(folio, tipoDocto).str(" }");
}

std::string respuestaPedido(std::string_view folio, std::string_view tipoDocto,
                            const std::vector<std::string>& detalle) {
    std::string lines;
    for (const auto& echo : detalle) {
        if (!lines.empty()) lines += ",";
        lines += echo;
    }
    return respuesta(folio, tipoDocto).layout(", ", ": ").bare("Detalle", data::enclosed("[", lines, "]")).str(" }");
}

std::string decodificado(std::string_view value) { return text::trim(erp::CaracteresEsp(text::trim(value))); }

}  // namespace api
