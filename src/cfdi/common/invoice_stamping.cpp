#include "cfdi/common/invoice_stamping.h"

#include <pugixml.hpp>

#include "cfdi/common/cadena_original.h"
#include "cfdi/common/engine_query.h"
#include "cfdi/common/errors.h"
#include "cfdi/common/xml_names.h"
#include "platform/text/datetime.h"
#include "platform/text/encoding.h"
#include "platform/text/strings.h"

namespace cfdi {

namespace {

const std::string kFallo(kFalloTimbrado);

// The messages of each engine, where they differ.
std::string refusalMessage(CfdVersion version, const ProviderAnswer& answer) {
    if (version == CfdVersion::Cfdi40) return kFallo + ": " + answer.error() + "," + answer.codeText;
    return kFallo + ": " + answer.error() + " **** " + answer.codeText + " Post: " + std::to_string(answer.status);
}

std::string emptyAnswerMessage(CfdVersion version, const ProviderAnswer& answer) {
    return kFallo + "." + answer.uuid + (version == CfdVersion::Cfdi40 ? " ** " : " *** ");
}

std::string unreadableAnswerMessage(CfdVersion version, const CfdiError& parse) {
    return version == CfdVersion::Cfdi40 ? std::string(parse.what()) : kFallo + ": " + parse.what();
}

std::string stamplessAnswerMessage(CfdVersion version, const ProviderAnswer& answer) {
    if (version == CfdVersion::Cfdi40) return emptyAnswerMessage(version, answer);
    return kFallo + ": la respuesta del proveedor no trae el timbre fiscal digital.";
}

const std::string kSinXmlSellado =
    kFallo + ": la factura no tiene XML sellado guardado; no se envió al proveedor de timbrado.";

std::string bodyCutMessage(const ProviderAnswer& answer) {
    return kFallo + ": el proveedor de timbrado anunció el UUID " + (answer.uuid.empty() ? "(sin UUID)" : answer.uuid) +
           " con el código " + answer.codigo + ", pero su respuesta no llegó completa (" + answer.clientError +
           "). Es posible que el proveedor haya timbrado la factura: consulte ese UUID con el proveedor o con el SAT.";
}

// The document for the ERP's Latin-1 columns: a character Latin-1 lacks becomes its character
// reference, which any XML reader reads as the same character (so the seals still verify),
// where the column would hold "?".
std::string forLatin1Columns(std::string_view xml) { return text::latin1ToUtf8(text::xmlUtf8ToLatin1(xml)); }

// Why the stamped answer is not the document sent, "" when it is: its cadena original must be
// the sealed document's, and the stamp must name the document's seal.
std::string otherDocument(std::string_view sent, std::string_view received, const Stamp& stamp) {
    auto cadenaOf = [](std::string_view xml, pugi::xml_document& doc) {
        const pugi::xml_parse_result parsed =
            doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
        if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
        return GeneraCadenaOriginal(doc);
    };
    pugi::xml_document sealed, stamped;
    std::string ours, theirs;
    try {
        ours = cadenaOf(sent, sealed);
        theirs = cadenaOf(received, stamped);
    } catch (const std::exception& e) {
        return std::string("su cadena original no se pudo formar: ") + e.what();
    }
    if (ours != theirs) return "su cadena original es la de otro documento";
    if (stamp.selloCfd != sealed.document_element().attribute("Sello").value())
        return "su timbre no lleva el sello de la factura";
    return {};
}

}  // namespace

RepositoryValues repositoryValues(std::string_view xml) {
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) throw CfdiError(std::string("XML parse error: ") + parsed.description());
    const pugi::xml_node root = doc.document_element();
    const std::string_view uri = namespaceOf(root);
    auto at = [&](pugi::xml_node node, const char* name) { return std::string(node.attribute(name).value()); };
    const pugi::xml_node emisor = firstChild(root, uri, "Emisor");
    const pugi::xml_node receptor = firstChild(root, uri, "Receptor");
    RepositoryValues v{at(root, "Folio"),
                       at(root, "Serie"),
                       at(root, "Fecha"),
                       at(root, "Total"),
                       at(root, "SubTotal"),
                       at(root, "Descuento"),
                       at(root, "MetodoPago"),
                       at(root, "CondicionesDePago"),
                       at(root, "FormaPago"),
                       at(root, "LugarExpedicion"),
                       at(root, "Moneda"),
                       at(root, "TipoCambio"),
                       at(root, "TipoDeComprobante"),
                       at(emisor, "Rfc"),
                       at(emisor, "RegimenFiscal"),
                       at(receptor, "Rfc"),
                       at(receptor, "Nombre"),
                       at(receptor, "UsoCFDI"),
                       {}};
    if (v.tipoCambio.empty()) v.tipoCambio = "1.00";
    if (const std::optional<Stamp> stamp = findStamp(xml)) v.uuid = stamp->uuid;
    return v;
}

std::string nombreArchivo(std::string_view rfc, std::string_view label, std::string_view serie, std::string_view folio,
                          std::string_view fecha) {
    std::string yyyymmdd;
    for (char c : fecha.substr(0, 10))
        if (c != '-') yyyymmdd += c;
    return std::string(rfc) + std::string(label) + std::string(serie) + std::string(folio) + "_" + yyyymmdd + ".xml";
}

int insertaRepositorio(db::Transaction& transaction, std::string_view stampedXml, CfdVersion version,
                       std::string& error) {
    const bool v40 = version == CfdVersion::Cfdi40;
    error.clear();
    try {
        const RepositoryValues v = repositoryValues(stampedXml);
        EngineQuery id(transaction);
        id.sql("EXECUTE PROCEDURE GEN_DOCTO_ID");
        id.execute();
        const int cfdiId = id.field("DOCTO_ID").asInt();

        EngineQuery q(transaction);
        // A numeric column gets NULL for an amount the document does not carry.
        auto setAmount = [&q](std::string_view name, const std::string& value) {
            if (value.empty()) q.setNull(name);
            else q.setText(name, value);
        };
        q.add(v40 ? "INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, VERSION, UUID, NATURALEZA, "
                  : "INSERT INTO REPOSITORIO_CFDI (CFDI_ID, MODALIDAD_FACTURACION, UUID, NATURALEZA, ")
            .add("TIPO_COMPROBANTE, TIPO_DOCTO_MSP, FOLIO, FECHA, RFC, TAXID, NOMBRE, IMPORTE, MONEDA, ")
            .add("TIPO_CAMBIO, ES_PARCIALIDAD, NOM_ARCH, XML, REFER_GRUPO, FECHA_CANCELACION, ")
            .add("SELLO_VALIDADO, USUARIO_VAL_SELLO, USUARIO_CREADOR, FECHA_HORA_CREACION, ");
        if (v40)
            q.add(
                "LUGAR_EXPEDICION,SUBTOTAL,DESCUENTO,METODO_PAGO,CONDICIONES_PAGO,FORMA_PAGO,REGIMEN_FISCAL_EMISOR,USO_"
                "CFDI, ");
        q.add("USUARIO_AUT_CREACION, USUARIO_ULT_MODIF, FECHA_HORA_ULT_MODIF, USUARIO_AUT_MODIF) ")
            .add(v40 ? " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, '4.0', :UUID, :NATURALEZA, "
                     : " VALUES (:CFDI_ID, :MODALIDAD_FACTURACION, :UUID, :NATURALEZA, ")
            .add(":TIPO_COMPROBANTE, :TIPO_DOCTO_MSP, :FOLIO, :FECHA, :RFC, :TAXID, :NOMBRE, :IMPORTE, :MONEDA, ")
            .add(":TIPO_CAMBIO, :ES_PARCIALIDAD, :NOM_ARCH, :XML, :REFER_GRUPO, :FECHA_CANCELACION, ")
            .add(":SELLO_VALIDADO, :USUARIO_VAL_SELLO, :USUARIO_CREADOR, :FECHA_HORA_CREACION, ");
        if (v40)
            q.add(
                ":LUGAR_EXPEDICION,:SUBTOTAL,:DESCUENTO,:METODO_PAGO,:CONDICIONES_PAGO,:FORMA_PAGO,:REGIMEN_FISCAL_"
                "EMISOR,:USO_CFDI, ");
        q.add(":USUARIO_AUT_CREACION, :USUARIO_ULT_MODIF, :FECHA_HORA_ULT_MODIF, :USUARIO_AUT_MODIF) ");
        q.setInt("CFDI_ID", cfdiId)
            .setText("MODALIDAD_FACTURACION", "CFDI")
            .setText("UUID", v.uuid)
            .setText("NATURALEZA", "E")
            .setText("TIPO_COMPROBANTE", "I")
            .setText("TIPO_DOCTO_MSP", "Factura")
            .setText("FOLIO", v.serie + v.folio)
            .setDate("FECHA", text::now().date)
            .setText("RFC", v.rfcReceptor)
            .setText("NOMBRE", v.nombreReceptor)
            .setText("MONEDA", v.moneda)
            .setText("TIPO_CAMBIO", v.tipoCambio)
            .setText("ES_PARCIALIDAD", "N")
            .setText("NOM_ARCH", nombreArchivo(v.rfcReceptor, "_Factura", v.serie, v.folio, v.fecha))
            .setText("XML", stampedXml)
            .setText("SELLO_VALIDADO", "M")
            // The database server's time, as the row's other writers give it.
            .setText("FECHA_HORA_CREACION", "NOW")
            .setText("FECHA_HORA_ULT_MODIF", "NOW");
        setAmount("IMPORTE", v.total);
        if (v40) {
            setAmount("SUBTOTAL", v.subTotal);
            setAmount("DESCUENTO", v.descuento);
            q.setText("LUGAR_EXPEDICION", v.lugarExpedicion)
                .setText("METODO_PAGO", v.metodoPago)
                .setText("CONDICIONES_PAGO", v.condicionesDePago)
                .setText("FORMA_PAGO", v.formaPago)
                .setText("REGIMEN_FISCAL_EMISOR", v.regimenFiscalEmisor)
                .setText("USO_CFDI", v.usoCfdi);
        }
        q.execute();
        return cfdiId;
    } catch (const std::exception& e) {
        error = std::string("Error al inserta repositorio ") + (v40 ? "4.0" : "3.3") + ": - " + e.what();
        return 0;
    }
}

namespace {

// Reads the stamp of an accepted answer and writes it: the repository row, the stamp on the
// folio-use row and the certified flag. `uuid` becomes the stamp's as soon as it is read.
void storeStamp(const InvoiceStamping& call, const ProviderAnswer& answer, std::int64_t usoFolioId, std::string& uuid,
                StampedInvoice& out) {
    db::Transaction& tr = call.transaction;
    // The ERP's copies are the document the provider sent, less a byte-order mark before it.
    out.received = forLatin1Columns(withoutBom(answer.body));
    if (answer.body.empty()) throw CfdiError(emptyAnswerMessage(call.version, answer));
    std::optional<Stamp> stamp;
    try {
        stamp = findStamp(out.received);
    } catch (const CfdiError& e) {
        throw CfdiError(unreadableAnswerMessage(call.version, e));
    }
    if (!stamp) throw CfdiError(stamplessAnswerMessage(call.version, answer));
    uuid = stamp->uuid;
    if (const std::string reason = otherDocument(out.sent, out.received, *stamp); !reason.empty())
        throw CfdiError(kFallo + ": la respuesta del proveedor no corresponde a la factura enviada (" + reason +
                        "); la factura no se marcó como timbrada.");
    out.stamp = *stamp;

    std::string error;
    out.cfdiId = insertaRepositorio(tr, out.received, call.version, error);
    if (out.cfdiId == 0 || !error.empty()) throw CfdiError(error);

    EngineQuery update(tr);
    update.add("UPDATE USOS_FOLIOS_FISCALES SET PROV_CERT = :PROV_CERT, ")
        .add("FECHA_HORA_TIMBRADO = :FECHA_HORA_TIMBRADO, XML = :XML, ")
        .add("UUID = :UUID, CFDI_ID = :CFDI_ID WHERE ( USO_FOLIO_ID = :USO_FOLIO_ID ) ");
    update.setText("PROV_CERT", "CDIGITAL")
        .setText("FECHA_HORA_TIMBRADO", stamp->fechaTimbrado)
        .setText("XML", out.received)
        .setText("UUID", stamp->uuid)
        .setInt("CFDI_ID", out.cfdiId)
        .setInt("USO_FOLIO_ID", usoFolioId);
    update.execute();

    EngineQuery certified(tr);
    certified.sql(call.certifiedUpdate);
    certified.setInt("DOCTO_ID", call.doctoId);
    certified.execute();
}

}  // namespace

StampedInvoice stampInvoice(const InvoiceStamping& call) {
    db::Transaction& tr = call.transaction;
    StampedInvoice out;
    std::int64_t usoFolioId = 0;
    {
        EngineQuery q(tr);
        q.add("SELECT A.XML,A.FOLIOS_FISCALES_ID,A.USO_FOLIO_ID ")
            .add("FROM USOS_FOLIOS_FISCALES A ")
            .add("WHERE A.DOCTO_ID = :DOCTO_ID AND A.SISTEMA = :SISTEMA ");
        q.setInt("DOCTO_ID", call.doctoId).setText("SISTEMA", call.sistema);
        q.open();
        out.sent = q.text("XML");
        usoFolioId = q.integer("USO_FOLIO_ID");
    }
    if (text::trim(out.sent).empty()) throw CfdiError(kSinXmlSellado);

    const ProviderAnswer answer = askProvider({call.host, call.path, call.user, call.password, out.sent,
                                               readStampingSettings(call.programFolder).caFile, call.timeout});
    if (!answer.bodyCut && answer.refused()) throw CfdiError(refusalMessage(call.version, answer));

    // The provider spoke: it accepted the document, or its headers came and its body then failed
    // (it may have stamped the invoice). Its word is kept before anything else can fail, and
    // every failure from here on says which UUID it gave and where its answer is.
    out.kept = recordAnswer(tr,
                            {call.serie, out.sent, answer.body, answer.uuid, answer.codigo,
                             answer.bodyCut ? answer.clientError : answer.errmsg},
                            call.programFolder);
    if (answer.bodyCut) throw CfdiError(bodyCutMessage(answer) + " " + keptText(out.kept));
    std::string uuid = answer.uuid;  // the stamp's, once it is read
    try {
        // The answer is kept, but the database failed on the way: nothing more is written.
        if (out.kept.inHistory && !out.kept.failure.empty()) throw CfdiError(kFallo + ": " + out.kept.failure);
        if (!out.kept.inHistory) throw CfdiError(kFallo + ".");
        storeStamp(call, answer, usoFolioId, uuid, out);
    } catch (const CfdiError& e) {
        throw CfdiError(std::string(e.what()) + " " + acceptedText(uuid, out.kept));
    } catch (const std::exception& e) {
        throw CfdiError(kFallo + ": " + e.what() + " " + acceptedText(uuid, out.kept));
    }
    return out;
}

}  // namespace cfdi
