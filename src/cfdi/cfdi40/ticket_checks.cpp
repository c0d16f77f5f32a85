/*
 * Decides whether a sale may be invoiced, and for which client and series. ValidacionesTicket
 * finds the sale by folio, locks it and returns its id, or 0 when it is not accepted;
 * ValidarSucursales, ValidarImporte and ValidarDatosCliente check the branch setup, the stated
 * total and the client's data. They share the query from IBQuery, where a new statement replaces
 * the one before it, so values must be read first. The lock from leeDestinos protects an invoice
 * only if it is made in that same transaction.
 */
#include <optional>
#include <set>
#include <stdexcept>

#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "cfdi/common/text_rules.h"
#include "erp/folio_text.h"
#include "platform/text/decimal.h"
#include "platform/text/strings.h"

namespace cfdi40 {
namespace {

// The sale a folio names, as the checks see it.
struct Venta {
    // 0 stands for no sale found: it lets the next kind of document be tried and selects the "no
    // existe" message.
    std::int64_t id = 0;
    std::string estatus;
    std::int64_t dias = 0;           // whole days from its date to the server's today
    bool mismoMes = false;           // its month and year are the server's
    std::set<std::string> destinos;  // kinds of the documents made from it
};

// Days and month by the server's clock, beside the sale's own columns.
constexpr std::string_view kTiempo =
    "CURRENT_DATE - A.FECHA DIAS, "
    "IIF(EXTRACT(YEAR FROM A.FECHA) = EXTRACT(YEAR FROM CURRENT_DATE) AND "
    "EXTRACT(MONTH FROM A.FECHA) = EXTRACT(MONTH FROM CURRENT_DATE), 'S', 'N') MISMO_MES ";

// Reads the open query's current row without testing for its end, so a search without a match has
// to come out as id 0. It leaves destinos alone.
void leeVenta(const cfdi::EngineQuery& q, std::string_view idColumn, Venta& v) {
    v.id = q.integer(idColumn);
    v.estatus = q.text("ESTATUS");
    v.dias = q.integer("DIAS");
    v.mismoMes = q.text("MISMO_MES") == "S";
}

// The kinds of every document made from the sale, whichever link the database returns first.
// The sale's row is locked first and its status read again: it stays held until the engine's
// transaction ends, so that a concurrent invoice of the same sale waits, then sees this one.
void leeDestinos(cfdi::EngineQuery& q, std::string_view sistema, Venta& v) {
    // The suffix yields all the names: "VE" gives DOCTOS_VE, DOCTOS_VE_LIGAS and DOCTO_VE_ID. It
    // goes into the SQL as text, so pass only the fixed "PV" or "VE".
    const std::string doctos = "DOCTOS_" + std::string(sistema);
    const std::string prefix = "DOCTO_" + std::string(sistema);
    // Replaces the status from the unlocked search, which another transaction may have changed in
    // the meantime.
    v.estatus = cfdi::readLocked(q, doctos, prefix + "_ID", v.id, "ESTATUS");
    q.clear();
    q.add("SELECT B.TIPO_DOCTO ");
    q.add("FROM " + doctos + "_LIGAS A ");
    q.add("INNER JOIN " + doctos + " B ON ( B." + prefix + "_ID = A." + prefix + "_DEST_ID ) ");
    q.add("WHERE A." + prefix + "_FTE_ID = :ID AND A." + prefix + "_DEST_ID > 0 ");
    q.setInt("ID", v.id);
    // The set drops repeats: a sale with two invoices and one return ends up as "D" and "F".
    for (q.open(); !q.eof(); q.next()) v.destinos.insert(q.text("TIPO_DOCTO"));
    q.close();
}

// A remission ("R") or an order ("P") by its folio, else by the purchase order as typed.
void buscaVenta(cfdi::EngineQuery& q, std::string_view tipo, const std::string& folio, std::string_view tecleado,
                bool folDocDelRenglon, Venta& v, std::string& FolDoc, std::string& OCompra, std::string& folioMensaje) {
    // The column name is joined into the SQL, so it must be a literal from this function; the
    // typed value is bound. The query stays open on return because the caller still reads FOLIO
    // from it.
    auto busca = [&](std::string_view columna, std::string_view valor) {
        q.clear();
        q.add("SELECT FIRST 1 A.DOCTO_VE_ID, A.FOLIO, A.ESTATUS, ");
        q.add(kTiempo);
        q.add("FROM DOCTOS_VE A ");
        q.add("WHERE A." + std::string(columna) + " = :VALOR AND A.TIPO_DOCTO = :TIPO_DOCTO ");
        q.add("ORDER BY A.DOCTO_VE_ID ");
        q.setText("VALOR", valor).setText("TIPO_DOCTO", tipo);
        q.open();
        v = {};
        leeVenta(q, "DOCTO_VE_ID", v);
    };
    busca("FOLIO", folio);
    // A remission reports the padded folio even when nothing matched; an order reports the folio
    // held in the row.
    FolDoc = folDocDelRenglon ? q.text("FOLIO") : folio;
    if (v.id == 0) {
        // The purchase order is compared exactly as typed, since padding applies to folios only.
        // On a match the messages name that text, while FolDoc takes the document's real folio.
        busca("ORDEN_COMPRA", tecleado);
        if (v.id > 0) {
            OCompra = std::string(tecleado);
            FolDoc = q.text("FOLIO");
            folioMensaje = std::string(tecleado);
        }
    }
    q.close();
    // Runs after the close because it reuses q, and only with a sale to lock.
    if (v.id > 0) leeDestinos(q, "VE", v);
}

bool es(std::string_view valor, std::initializer_list<std::string_view> opciones) {
    for (std::string_view o : opciones)
        if (valor == o) return true;
    return false;
}

}  // namespace

// Returns the sale's id when it may be invoiced, otherwise 0. The combined origins VMPE and VMRE
// try the ticket first and go on to the order or remission only if no ticket has the folio.
int TFacturaEFormV40::ValidacionesTicket(std::string_view Folio, std::string_view SistemaOrigen, std::string& Error,
                                         std::string& FolDoc, std::string& TipoDoc, std::string& OCompra) {
    try {
        const std::string padded = erp::Rellena(Folio);
        std::string folio = padded;  // the folio the messages name
        // Empty means no day limit at all, which differs from a limit of 0.
        std::optional<std::int64_t> limite;
        if (GetPrefer("ActivarDias") == "S") {
            long long dias = 0;
            // Text that is not a number counts as 0 days, so a sale dated yesterday is already too
            // late.
            if (!text::parseInt(text::trim(GetPrefer("DiasTranscurridos")), dias)) dias = 0;
            limite = dias;
        }
        // Applies to remissions and orders as well as tickets, through enMes below.
        const bool factMes = GetPrefer("FactMesVM") == "S";

        auto& q = IBQuery();
        Venta v;
        std::string tipo;
        if (es(SistemaOrigen, {"VM", "VMPE", "VMRE"})) {
            q.clear();
            q.add("SELECT FIRST 1 A.DOCTO_PV_ID, A.ESTATUS, ");
            q.add(kTiempo);
            q.add("FROM DOCTOS_PV A ");
            q.add("WHERE A.FOLIO = :FOLIO AND A.TIPO_DOCTO = 'V' ");
            q.add("ORDER BY A.DOCTO_PV_ID ");
            q.setText("FOLIO", padded);
            q.open();
            leeVenta(q, "DOCTO_PV_ID", v);
            q.close();
            // tipo names the last kind tried, found or not, and so chooses which rules and
            // messages apply below.
            tipo = "VM";
            FolDoc = padded;
            if (v.id > 0) leeDestinos(q, "PV", v);
        }
        if (es(SistemaOrigen, {"RE", "VMRE"}) && v.id == 0) {
            buscaVenta(q, "R", padded, Folio, false, v, FolDoc, OCompra, folio);
            tipo = "RE";
        }
        if (es(SistemaOrigen, {"PE", "VMPE"}) && v.id == 0) {
            buscaVenta(q, "P", padded, Folio, true, v, FolDoc, OCompra, folio);
            tipo = "PE";
        }

        // The limit day itself still counts: with a limit of 3, a sale of the 10th passes on the
        // 13th (3 <= 3) and is refused on the 14th.
        const bool enTiempo = !limite || v.dias <= *limite;
        // Independent of the day limit: a sale of 31 January is refused on 1 February, though only
        // one day has passed.
        const bool enMes = !factMes || v.mismoMes;
        const bool devuelto = v.destinos.contains("D");
        const bool facturado = v.destinos.contains("F");
        const bool remisionado = v.destinos.contains("R");
        bool acepta = false;
        std::string rechazo;
        // Keeps the text of the first case that applies, so the order of each list sets the
        // priority: a sale both cancelled and expired is reported as cancelled.
        auto primero = [&](std::initializer_list<std::pair<bool, std::string>> casos) {
            for (const auto& [aplica, texto] : casos)
                if (aplica) {
                    rechazo = texto;
                    return;
                }
        };
        const std::pair<bool, std::string> noExiste{v.id == 0, "El ticket " + folio + " no existe."};
        const std::pair<bool, std::string> yaFacturado{facturado,
                                                       "El ticket " + folio + " ya se facturó anteriormente. "};
        const std::pair<bool, std::string> cancelado{v.estatus == "C", "El ticket " + folio + " está cancelado. "};
        const std::pair<bool, std::string> vencido{!enTiempo, "El tiempo para facturar su ticket ha vencido."};
        const std::pair<bool, std::string> otroMes{!enMes,
                                                   "Únicamente se puede facturar el ticket en el mes de emisión."};
        if (tipo == "VM") {
            // A ticket needs status "N" and is blocked only by a return or an invoice; other kinds
            // of destination do not matter.
            acepta = !devuelto && !facturado && v.estatus == "N" && enTiempo && enMes;
            if (!acepta)
                primero({noExiste,
                         {devuelto, "El ticket " + folio + " tiene una devolución. "},
                         yaFacturado,
                         cancelado,
                         vencido,
                         otroMes});
        } else if (tipo == "RE") {
            // Stricter than for tickets: the status must be "P", and a destination document of
            // whatever kind blocks the remission.
            acepta = v.destinos.empty() && v.estatus == "P" && enTiempo && enMes;
            if (!acepta) primero({noExiste, yaFacturado, cancelado, vencido, otroMes});
        } else if (tipo == "PE") {
            acepta = v.destinos.empty() && v.estatus == "P" && enTiempo && enMes;
            if (!acepta)
                primero({noExiste,
                         {remisionado, "El ticket " + folio + " tiene una remisión. "},
                         yaFacturado,
                         cancelado,
                         vencido,
                         otroMes});
        }
        if (!rechazo.empty()) {
            Error = rechazo;
            return 0;
        }
        // Set only past the named refusals, so after one of those the caller's TipoDoc is
        // unchanged.
        TipoDoc = tipo;
        if (!acepta) return 0;
        Error.clear();
        return static_cast<int>(v.id);
    } catch (const std::exception& e) {
        Error = e.what();
        return 0;
    }
}

// Returns the invoicing series and sets the public client. SistemaOrigen is the kind of sale
// found, SistemaOrigen1 the origin asked for. Error is written on a problem but not cleared here,
// and a series can come back together with an error, so callers must clear Error first and test it
// afterwards.
std::string TFacturaEFormV40::ValidarSucursales(std::string_view SistemaOrigen, std::string_view SistemaOrigen1,
                                                std::string_view FolDoc, int& ClientePublicoId, std::string& Error) {
    static const std::string kOrigenNoValido =
        "El folio del documento indicado no corresponde a un documento origen valido.";
    ClientePublicoId = 0;
    std::string serie;
    const bool ventas = es(SistemaOrigen, {"RE", "PE"});
    if (SistemaOrigen != "VM" && !ventas) {
        Error = kOrigenNoValido;
        return serie;
    }
    auto& q = IBQuery();
    if (GetPrefer("FacturarPorSucursal") == "S") {
        std::string serieVnta;
        // Fills serieVnta from the folio; its trimmed value is the key to the branch's row.
        erp::Rellena(FolDoc, serieVnta);
        q.clear();
        q.add("SELECT FIRST 1 A.CLIENTE_ID, A.SERIE_FAC, A.CLAVE_SUCURSAL ");
        q.add("FROM ZQFACTURA_SUCRUSALES_CONFIG A ");
        q.add(ventas ? "WHERE A.SERIE_VE = :SERIE " : "WHERE A.SERIE_VM = :SERIE ");
        q.add("ORDER BY A.SUCURSAL_CONFIG_ID ");
        q.setText("SERIE", text::trim(serieVnta));
        q.open();
        ClientePublicoId = static_cast<int>(q.integer("CLIENTE_ID"));
        serie = q.text("SERIE_FAC");
        const std::string sucursal = q.text("CLAVE_SUCURSAL");
        q.close();
        if (ClientePublicoId == 0)
            Error =
                "El folio no pertenece a ninguna sucursal configurada. Póngase en contacto con el administrador del "
                "sitio.";
        // When client and series are both missing, this message replaces the previous one.
        if (serie.empty()) Error = "No se ha configurado la serie de facturación para la sucursal " + sucursal + ".";
    } else {
        q.clear();
        q.add("SELECT A.VALOR FROM REGISTRY A WHERE A.NOMBRE = :NOMBRE ");
        q.setText("NOMBRE", ventas ? "CLIENTE_EVENTUAL_ID" : "CLIENTE_EVENTUAL_PV_ID");
        q.open();
        const std::string valor = text::trim(q.text("VALOR"));
        q.close();
        // A blank value leaves the client at 0 and is reported below as not configured; text that
        // is not a number throws to the caller, as this method catches nothing.
        if (!valor.empty() && !text::parseInt(valor, ClientePublicoId))
            throw std::runtime_error("'" + valor + "' is not a valid integer value");
        serie = GetPrefer("Serie");
        if (ClientePublicoId == 0) Error = "No se ha configurado el cliente eventual en preferencias de la empresa.";
        if (serie.empty()) Error = "No se ha configurado la serie de facturación en parámetros generales.";
    }
    const std::string_view pedido = SistemaOrigen1;
    // The kind found must be one that the requested origin allows: VMRE admits VM and RE, so PE is
    // refused. Being last, this message overrides the configuration ones.
    if ((pedido == "VM" && ventas) || (pedido == "PE" && SistemaOrigen != "PE") ||
        (pedido == "RE" && SistemaOrigen != "RE") || (pedido == "VMPE" && SistemaOrigen == "RE") ||
        (pedido == "VMRE" && SistemaOrigen == "PE"))
        Error = kOrigenNoValido;
    return serie;
}

// Returns empty text when the amount to pay equals the ERP's computed total, and "Error" for a
// mismatch or an unknown type.
std::string TFacturaEFormV40::ValidarImporte(int IdTicket, std::string_view TipoDoc, double TotalPagar) {
    auto& q = IBQuery();
    q.clear();
    if (TipoDoc == "VM") {
        q.add("SELECT A.TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_PV(:ID, 'S', 'N', 0) A ");
    } else if (TipoDoc == "RE" || TipoDoc == "PE") {
        q.add("SELECT A.TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(:ID, 'S') A ");
    } else {
        return "Error";
    }
    q.setInt("ID", IdTicket);
    q.open();
    // Amounts compare in cents: the stated total is a floating-point number.
    const text::Decimal total = q.decimal("TOTAL_A_PAGAR").rounded(2);
    q.close();
    try {
        // Rounding removes binary noise: 0.30000000000000004 becomes 0.30 and matches a stored
        // 0.30, while 0.31 does not.
        return total.units == text::Decimal::fromDouble(TotalPagar).rounded(2).units ? "" : "Error";
    } catch (const std::out_of_range&) {
        return "Error";  // not a number, or beyond any total
    }
}

// Returns empty text when the client's address can be invoiced, else the first reason met: no
// client, no email, then a bad RFC. Exceptions also come back as text.
std::string TFacturaEFormV40::ValidarDatosCliente(int ConsigId) {
    try {
        auto& q = IBQuery();
        q.clear();
        q.add("SELECT A.CLIENTE_ID, A.EMAIL, A.RFC_CURP ");
        q.add("FROM DIRS_CLIENTES A ");
        q.add("WHERE A.DIR_CLI_ID = :DIR_CLI_ID ");
        q.setInt("DIR_CLI_ID", ConsigId);
        q.open();
        const std::int64_t cliente = q.integer("CLIENTE_ID");
        const std::string email = q.text("EMAIL");
        const std::string rfc = q.text("RFC_CURP");
        q.close();
        if (cliente == 0) return "No existe el cliente. Error:" + std::to_string(ConsigId);

        auto& alterno = IBQuery4();
        alterno.clear();
        alterno.add("SELECT A.VALOR FROM ZQFACTURA_CONFIG A WHERE A.NOMBRE = 'CorreoAlterno' ");
        alterno.open();
        // An "S" here waives the email requirement; without it a blank email is refused.
        const bool correoAlterno = alterno.text("VALOR") == "S";
        alterno.close();
        if (!correoAlterno && text::trim(email).empty())
            return "Indique el email en la dirección del cliente para la factura.";

        if (std::string motivo = ValidarRFC(rfc); !motivo.empty()) return motivo + " Clave: " + rfc;
        return {};
    } catch (const std::exception& e) {
        return e.what();
    }
}

std::string TFacturaEFormV40::ValidarRFC(std::string_view RFC) { return cfdi::ValidarRFC(RFC); }
bool TFacturaEFormV40::ContieneNumeros(std::string_view Cadena) { return cfdi::ContieneNumeros(Cadena); }

}  // namespace cfdi40
