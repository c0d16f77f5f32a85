/*
 * Turns a Documento request into the records the data module writes, and builds the JSON replies.
 * loadDocumento binds the text to the module's XML object; readLines and readCampos then walk the
 * bound document and keep each value or its failure, so one bad line does not stop the reading of
 * the next. checkDestino instead raises at once, while it fills the order header.
 */
#include "api/sales_documents.h"

#include "api/documents/documento_checks.h"
#include "data/json_text.h"
#include "erp/error_body.h"
#include "erp/text_cleaning.h"
#include "platform/text/strings.h"

namespace api {
namespace {

using namespace documento;

// A text that parseInt refuses gives 0 and no error, so 0 cannot be told apart from a missing
// position: " 12 " gives 12, "abc" gives 0.
int posicionCotizacion(const IXMLDetalleType& det) {
    int posicion = 0;
    return text::parseInt(text::trim(det.Get_PosicionCotizacion()), posicion) ? posicion : 0;
}

data::RequestLine readLine(const IXMLDetallesType& detalles, int index, LineReading reading) {
    // The item is fetched again inside each reading, so that a failing Get_Detalle is kept as that
    // value's failure and does not escape from readLine.
    const auto det = [&] { return detalles.Get_Detalle(index); };
    data::RequestLine line;
    line.articulo = erp::deferred([&] {
        const auto d = det();
        std::string clave = checkClaveArt(d);
        const double unidades = checkUnidades(d);
        const double precio = checkPrecioU(d);
        // checkClaveArt has run even when its result is replaced here, because its failure must
        // still count; decoding starts again from the raw text.
        if (reading.decodeClave) clave = decodificado(d.Get_ClaveArt());
        return data::RequestLine::Article{.clave = std::move(clave), .unidades = unidades, .precio = precio};
    });
    line.nota = erp::deferred([&] {
        const std::string nota = det().Get_NotaAdicional();
        return reading.decodeNota ? decodificado(nota) : text::trim(nota);
    });
    line.descuento = erp::deferred([&] { return readDescuento(det()); });
    line.importeNeto = erp::deferred([&] { return readImporteNeto(det()); });
    line.posicionCotizacion = erp::deferred([&] { return posicionCotizacion(det()); });
    return line;
}

}  // namespace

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

std::vector<data::RequestLine> readLines(const IXMLDocumentoType& doc, LineReading reading) {
    std::vector<data::RequestLine> lines;
    const auto detalles = doc.Get_Detalles();
    // Results keep the order of the child nodes, and no child nodes give an empty vector.
    for (int i = 0, n = lineCount(detalles); i < n; ++i) lines.push_back(readLine(detalles, i, reading));
    return lines;
}

erp::Deferred<data::CamposParticulares> readCampos(const IXMLEncabezadoType& enc) {
    return erp::deferred([&] {
        data::CamposParticulares campos;
        campos[0] = text::trim(enc.Get_Campo(1));
        // With Campo1 empty the other nine stay empty, even if the request fills them. The index
        // is one below the field's number: campos[3] holds Campo4.
        if (!campos[0].empty())
            for (int i = 1; i < 10; ++i) campos[i] = text::trim(enc.Get_Campo(i + 1));
        return campos;
    });
}

// Fields are set as their checks pass, so a failure leaves pedido partly filled. The client name
// is checked last and not stored.
void checkDestino(const IXMLEncabezadoType& enc, data::PedidoNuevo& pedido) {
    pedido.SucursalID = checkSucursalID(enc);
    pedido.ViaEmbarqueID = checkViaEmbarqueID(enc);
    pedido.DirCliId = checkDirCliID(enc);
    pedido.DirFacId = checkDirFacID(enc);
    checkCliente(enc);
}

namespace {

// { "folio": "F", "TipoDocto":"T"  and the rest of the reply's pairs.
data::JsonObject respuesta(std::string_view folio, std::string_view tipoDocto) {
    data::JsonObject reply("{ ", ", ");
    // layout changes the separators of the pairs added after it: TipoDocto gets a colon without a
    // space, and respuestaPedido must set ": " again before Detalle.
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
        // The test is on the text gathered so far, so empty echoes at the start bring no comma:
        // "", "a", "b" give a,b. Echoes go in as they are and must already be JSON.
        if (!lines.empty()) lines += ",";
        lines += echo;
    }
    return respuesta(folio, tipoDocto).layout(", ", ": ").bare("Detalle", data::enclosed("[", lines, "]")).str(" }");
}

std::string decodificado(std::string_view value) { return text::trim(erp::CaracteresEsp(text::trim(value))); }

}  // namespace api
