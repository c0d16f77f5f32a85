// Randomly generated orders (fixed seed), each invoiced twice on the demo company: in CFDI 3.3
// through the invoicing request, and in CFDI 4.0 through the 4.0 engine's invoice of the order.
// Every document must be stamped by the test provider with all the authority's rules applied,
// and its Total must be both the ERP invoice's total and the order's own. The orders span
// clients subject to IEPS and not, line discounts and document discounts by percentage and by
// amount, IVA at 0, 8 and 16 % and exempt, IVA and ISR withheld, IEPS prices rounded to a
// reduction factor, pesos, dollars and euros, quantities with five decimals, prices below a cent,
// orders of 40 to 60 lines, and names with accents, "&", "<" and quotes; and, apart, document
// discounts spread over lines of less than ten cents, whose rounded shares can leave a line
// below zero; and orders with large withholdings, whose IVA withheld at the ERP's 10.666667 % no
// rate of six decimals may carry. Only a CFDI 3.3 of IEPS rounded for a client not subject to it
// (Order::roundedIepsForAClientNotSubject), and a document of either version with such a
// withholding (Order::largeWithholding), may be refused instead, naming the line. What fails is
// listed at the end grouped by rule, each with one example.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <tuple>

#include "../cfdi/cfdi33/fixture.h"
#include "api/metodo.h"
#include "cfdi/cfdi40/factura_e_form_v40.h"
#include "platform/rest/method_table.h"
#include "support/stamping/sat_rules.h"
#include "support/stamping/stamping_provider.h"

namespace {

using cfdi33_test::InvoicingTest;

// The articles whose price with IEPS is rounded to a reduction factor (for a client not subject
// to IEPS).
bool withFactor(int articulo) { return articulo == 2903 || articulo == 2904; }

// An order as the generator makes it, written twice (once per version) under its own ids.
struct Line {
    int articulo;
    std::string unidades, precio, descuento;
};
struct Order {
    int cliente, dir, moneda, condicion;
    std::string tipoCambio, tipoDscto, dsctoPctje, dsctoImporte;
    std::vector<Line> lines;
    // A client not subject to IEPS (all but 21) buys an article at a price rounded to its
    // reduction factor: the ERP's IEPS of such a line is what the rounded price adds, not its
    // rate on the line, which a CFDI 3.3 that lists the IEPS cannot carry within the
    // authority's bounds.
    bool roundedIepsForAClientNotSubject() const {
        return cliente != 21 &&
               std::any_of(lines.begin(), lines.end(), [](const Line& l) { return withFactor(l.articulo); });
    }
    // The client that withholds (22) buys the service that withholds IVA at 10.666667 % (2102)
    // for more than 10,000: on such a base the ERP's amount can lie beyond the bounds of the
    // document's rate 0.106667 by more than the cent other amounts make up for.
    bool largeWithholding() const {
        return cliente == 22 && std::any_of(lines.begin(), lines.end(), [](const Line& l) {
                   return l.articulo == 2102 && std::stold(l.unidades) * std::stold(l.precio) > 10000.0L;
               });
    }
    std::string describe() const {
        std::ostringstream s;
        s << "cliente " << cliente << ", moneda " << moneda << ", descuento " << tipoDscto << " " << dsctoPctje << "% "
          << dsctoImporte << ":";
        for (const Line& l : lines)
            s << " [" << l.articulo << " " << l.unidades << " x " << l.precio << " -" << l.descuento << "%]";
        return s.str();
    }
    // What sets this order apart, to see which traits the failures share.
    std::vector<std::string> traits() const {
        std::set<std::string> out;
        for (const Line& l : lines) {
            const std::size_t point = l.unidades.find('.');
            const std::size_t decimals = point == std::string::npos ? 0 : l.unidades.size() - point - 1;
            out.insert(decimals == 5   ? "Cantidad con 5 decimales"
                       : decimals == 2 ? "Cantidad con 2 decimales"
                                       : "Cantidad entera");
            if (l.precio.starts_with("0.00")) out.insert("precio menor a un centavo");
            else if (l.precio.size() - l.precio.find('.') - 1 == 4) out.insert("precio con 4 decimales");
            if (l.descuento != "0") out.insert("descuento de línea");
            if (l.articulo == 1049) out.insert(cliente == 21 ? "IEPS, cliente sujeto" : "IEPS, cliente no sujeto");
            if (l.articulo == 2102 && cliente == 22) out.insert("IVA e ISR retenidos");
            if (l.articulo == 2101) out.insert("IVA exento");
            if (l.articulo == 1054) out.insert("IVA 0 %");
            if (l.articulo == 2901) out.insert("IVA 8 %");
            if (withFactor(l.articulo)) out.insert("IEPS con factor de reducción");
            if (std::stold(l.unidades) * std::stold(l.precio) < 0.10L) out.insert("renglón de menos de diez centavos");
            if (l.articulo == 2102 && std::stold(l.unidades) * std::stold(l.precio) > 10000.0L)
                out.insert("servicio con retenciones de más de 10,000");
        }
        if (dsctoPctje != "0") out.insert("descuento del documento por porcentaje");
        if (dsctoImporte != "0") out.insert("descuento del documento por importe");
        if (lines.size() >= 40) out.insert("40 a 60 renglones");
        if (cliente == 23) out.insert("cliente con & < y comillas");
        out.insert(moneda == 1 ? "MXN" : moneda == 2 ? "USD" : "EUR");
        return {out.begin(), out.end()};
    }
};

// "123.45" from an integer count of 10^-decimals.
std::string fixed(long long units, int decimals) {
    std::string digits = std::to_string(units);
    if (decimals == 0) return digits;
    if (digits.size() <= static_cast<std::size_t>(decimals)) digits.insert(0, decimals + 1 - digits.size(), '0');
    digits.insert(digits.size() - decimals, ".");
    return digits;
}

// Amounts in cents from their text ("2010.01", "2010.010000"), exactly.
long long cents(const std::string& text) {
    const std::size_t point = text.find('.');
    std::string whole = text.substr(0, point), fraction = point == std::string::npos ? "" : text.substr(point + 1);
    fraction = (fraction + "00").substr(0, 2);
    const bool negative = !whole.empty() && whole[0] == '-';
    const long long v = std::stoll(negative        ? whole.substr(1)
                                   : whole.empty() ? "0"
                                                   : whole) *
                            100 +
                        std::stoll(fraction);
    return negative ? -v : v;
}

// What the generator makes besides its usual orders.
enum class Shape {
    Usual,
    // Every order has a document discount, by percentage or by amount (up to 15 % of the order),
    // spread over 8 to 16 lines of which some, and the last, come to less than ten cents: the
    // ERP's rounded shares of the discount can leave such a line below zero.
    SharesOverSmallLines,
    // Every order is for the client that withholds, of 1 to 6 lines of which most are the
    // service that withholds, for 1,000 to 1,000,000 each.
    LargeWithholdings,
};

class Generator {
public:
    explicit Generator(unsigned seed, Shape shape = Shape::Usual) : rng_(seed), shape_(shape) {}

    Order next() {
        if (shape_ == Shape::LargeWithholdings) return withLargeWithholdings();
        const bool small = shape_ == Shape::SharesOverSmallLines;
        static const std::vector<std::pair<int, int>> clients = {{2, 302}, {21, 2121}, {22, 2122}, {23, 2123}};
        // IVA 16 %, IEPS 8 % with IVA, IVA 0 %, exempt, a service with IVA and both withholdings, IVA 8 %,
        // and in one order of three also IEPS with IVA at reduction factors 0.50 and 0.05.
        static const std::vector<int> articles = {1001, 1049, 1054, 2101, 2102, 2901, 2903, 2904};
        Order o{};
        std::tie(o.cliente, o.dir) = clients[pick(clients.size())];
        o.moneda = 1 + static_cast<int>(pick(3));
        o.tipoCambio = o.moneda == 1 ? "1" : o.moneda == 2 ? "17.2530" : "18.9045";
        o.condicion = pick(2) ? 1 : 4;  // cash, or 30 and 60 days
        const int discount = small ? (pick(2) ? 1 : 3) : static_cast<int>(pick(4));
        o.tipoDscto = discount == 3 ? "I" : "P";
        o.dsctoPctje = discount == 1 || discount == 2 ? fixed(static_cast<long long>(between(1, 1500)), 2) : "0";
        // One order in eight is long.
        const int n = small          ? 8 + static_cast<int>(pick(9))
                      : pick(8) == 0 ? 40 + static_cast<int>(pick(21))
                                     : 1 + static_cast<int>(pick(4));
        const std::size_t kinds = pick(3) == 0 ? articles.size() : articles.size() - 2;
        long double gross = 0;
        for (int i = 0; i < n; ++i) {
            Line l;
            l.articulo = articles[pick(kinds)];
            // Quantities with up to five decimals, prices with up to four (some below a cent),
            // and no line below ten cents but the small ones of their own shape. An article with
            // a reduction factor costs 5.00 at least, so that its price with IEPS, rounded, stays
            // above its price without.
            const int unitDecimals = std::vector<int>{0, 2, 5}[pick(3)];
            long long unidades = 0, precio = 0;
            int priceDecimals = 2;
            const bool chico = small && !withFactor(l.articulo) && (i + 1 == n || pick(6) == 0);
            // A few cents a unit on a few units, coming to half a cent up to ten cents.
            while (chico) {
                unidades = between(1, 9 * static_cast<long long>(pow10(unitDecimals)));
                precio = between(1, 9);
                const long double importe = static_cast<long double>(unidades) / pow10(unitDecimals) * precio / 100;
                if (importe >= 0.005L && importe < 0.10L) break;
            }
            if (!chico) do {
                    unidades = between(1, unitDecimals == 0 ? 40 : unitDecimals == 2 ? 4000 : 4000000);
                    if (pick(5) == 0) {
                        priceDecimals = 4;
                        precio = between(10, 99);  // 0.0010 to 0.0099
                        unidades = between(1000, 50000);
                        if (unitDecimals == 5) unidades *= 100000;
                        else if (unitDecimals == 2) unidades *= 100;
                    } else {
                        priceDecimals = pick(3) == 0 ? 4 : 2;
                        precio = between(1, priceDecimals == 4 ? 25000000 : 250000);
                    }
                } while (static_cast<long double>(unidades) / pow10(unitDecimals) * precio / pow10(priceDecimals) <
                             0.10L ||
                         (withFactor(l.articulo) && precio < 5 * pow10(priceDecimals)));
            l.unidades = fixed(unidades, unitDecimals);
            l.precio = fixed(precio, priceDecimals);
            l.descuento = pick(3) == 0 ? fixed(static_cast<long long>(between(1, 2500)), 2) : "0";
            o.lines.push_back(l);
            gross += static_cast<long double>(unidades) / pow10(unitDecimals) * precio / pow10(priceDecimals);
        }
        // An amount of up to half the order (15 % with small lines), so that large orders get
        // large discounts too.
        const long long upToInCents = static_cast<long long>(gross * (small ? 15 : 50));
        o.dsctoImporte = discount == 3 ? fixed(between(1, std::max(1LL, upToInCents)), 2) : "0";
        return o;
    }

private:
    Order withLargeWithholdings() {
        Order o{};
        o.cliente = 22;
        o.dir = 2122;
        o.moneda = 1 + static_cast<int>(pick(3));
        o.tipoCambio = o.moneda == 1 ? "1" : o.moneda == 2 ? "17.2530" : "18.9045";
        o.condicion = pick(2) ? 1 : 4;
        o.tipoDscto = "P";
        o.dsctoPctje = pick(3) == 0 ? fixed(static_cast<long long>(between(1, 1500)), 2) : "0";
        o.dsctoImporte = "0";
        const int n = 1 + static_cast<int>(pick(6));
        for (int i = 0; i < n; ++i) {
            Line l;
            // The service in three lines of four; else a notebook (IVA 16 %) or a textbook (exempt).
            l.articulo = pick(4) != 0 ? 2102 : pick(2) ? 1001 : 2101;
            const bool dosDecimales = pick(2) == 0;
            l.unidades = dosDecimales ? fixed(between(100, 2000), 2) : fixed(between(1, 20), 0);
            const long double unidades = std::stold(l.unidades);
            // A price that brings the line to 1,000 up to 1,000,000, with two or four decimals.
            const long long hasta = static_cast<long long>(1000000.0L / unidades);
            const long long desde = std::max(1LL, static_cast<long long>(1000.0L / unidades));
            const int priceDecimals = pick(3) == 0 ? 4 : 2;
            const long long escala = priceDecimals == 4 ? 10000 : 100;
            l.precio = fixed(between(desde * escala, hasta * escala), priceDecimals);
            l.descuento = pick(4) == 0 ? fixed(static_cast<long long>(between(1, 2500)), 2) : "0";
            o.lines.push_back(l);
        }
        return o;
    }

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    long long between(long long a, long long b) { return std::uniform_int_distribution<long long>(a, b)(rng_); }
    static long double pow10(int n) {
        long double r = 1;
        while (n-- > 0) r *= 10;
        return r;
    }
    std::mt19937 rng_;
    Shape shape_;
};

// A node's children of local name `local`: items and what lies below them carry no prefix; the
// rest does.
std::vector<pugi::xml_node> hijos(pugi::xml_node n, std::string_view local) {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node c : n.children())
        if (std::string_view name = c.name(); name == local || name.ends_with(":" + std::string(local)))
            out.push_back(c);
    return out;
}
pugi::xml_node hijo(pugi::xml_node n, std::string_view local) {
    const auto all = hijos(n, local);
    return all.empty() ? pugi::xml_node() : all.front();
}

// Client 23's name, which the 3.3 invoice carries, and its fiscal name as the 4.0 one writes it
// (accented capitals plain).
const std::string kCliente23 = "Tecnología Yucateca \"Mérida\" & Cía. <S.C.>";
const std::string kCliente23Fiscal40 = "TECNOLOGIA YUCATECA \"MERIDA\" & CIA <S.C.>";

// The line a refusal names ("El artículo BOT-2903 (renglón 3) ..."), 0 when it names none.
std::size_t renglonNombrado(const std::string& error) {
    const std::size_t articulo = error.find("El artículo ");
    const std::string marca = " (renglón ";
    const std::size_t at = articulo == std::string::npos ? articulo : error.find(marca, articulo);
    if (at == std::string::npos) return 0;
    std::size_t n = 0;
    const char* end = error.data() + error.size();
    const auto [stop, ec] = std::from_chars(error.data() + at + marca.size(), end, n);
    return ec == std::errc() && stop != end && *stop == ')' ? n : 0;
}

// The 3.3 refusal of an order with IEPS rounded for a client not subject to it, which names the
// line of an article with a reduction factor and the factor.
bool refusesItsRoundedIepsLine(const Order& o, const std::string& error) {
    const std::size_t n = renglonNombrado(error);
    return n >= 1 && n <= o.lines.size() && withFactor(o.lines[n - 1].articulo) &&
           error.find("FACTOR_RED_PRECIO_CON_IMPTO") != std::string::npos;
}

// The refusal of a document of an order with a large withholding, which names a line of the
// service that withholds, its IVA withheld and the bounds the document's rate allows it, the ERP's
// amount lying beyond them by more than a cent.
bool refusesItsWithholdingLine(const Order& o, const std::string& error) {
    const std::size_t n = renglonNombrado(error);
    if (n < 1 || n > o.lines.size() || o.lines[n - 1].articulo != 2102) return false;
    static const std::regex said(
        R"(tiene IVA retenido de (\d+\.\d\d) sobre \d+\.\d\d, que no es su tasa 0\.106667 \(el SAT admite de (\d+\.\d\d) a (\d+\.\d\d)\))");
    std::smatch m;
    if (!std::regex_search(error, m, said)) return false;
    const long long erp = cents(m[1].str()), inferior = cents(m[2].str()), superior = cents(m[3].str());
    return erp < inferior - 1 || erp > superior + 1;
}

// What went wrong with the documents of one version, by rule (or engine message).
struct Tally {
    struct Failure {
        int documents = 0;
        std::string example;
        std::map<std::string, int> traits;  // of the orders that failed so
    };
    std::map<std::string, Failure> failures;  // by reason
    std::map<std::string, int> traits;        // of all the orders
    int issued = 0, stamped = 0;
    std::map<std::string, int> refused;  // by reason, each naming its line
    const Order* order = nullptr;        // the one being tallied
    void add(const std::string& reason, const std::string& example) {
        Failure& f = failures[reason];
        if (f.documents++ == 0) f.example = example;
        for (const std::string& t : order->traits()) ++f.traits[t];
    }
};

// The orders this run invoices: every one, or with ZQ_ORDERS_PART=k/n (CTest runs the program
// n times at once, each on its own copy of the company) those whose number is k modulo n.
bool inThisPart(int order) {
    const char* part = std::getenv("ZQ_ORDERS_PART");
    if (!part || !*part) return true;
    const std::string_view text(part);
    const std::size_t slash = text.find('/');
    int k = 0, n = 0;
    const bool read =
        slash != std::string_view::npos &&
        std::from_chars(text.data(), text.data() + slash, k).ptr == text.data() + slash &&
        std::from_chars(text.data() + slash + 1, text.data() + text.size(), n).ptr == text.data() + text.size();
    if (!read || n < 1 || k < 1 || k > n) {
        ADD_FAILURE() << "ZQ_ORDERS_PART is no k/n: " << part;
        return true;
    }
    return (order - 1) % n == k - 1;
}

class RandomOrdersTest : public InvoicingTest {
protected:
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers an order costs several times as much; the first 60 of the same
    // sequence keep that build's run within a few minutes.
    static constexpr int kOrders = 60;
#else
    static constexpr int kOrders = 200;
#endif
    static constexpr unsigned kSeed = 20241215;
    // Orders of the document discounts' own shape, and of large withholdings, in either build.
    static constexpr int kDiscountOrders = 60;
    static constexpr int kWithholdingOrders = 60;

    static void SetUpTestSuite() {
        InvoicingTest::SetUpTestSuite();
        testsupport::StampingProviderOptions account;  // the account of ZQVXQWEB_CONFIG (3.3)
        account.user = "demo";
        account.password = "secreto";
        pac33_ = std::make_unique<testsupport::ProviderWithCa>(account);
        // The 4.0 endpoint, with a certificate of the same CA so that one CA file serves both.
        testsupport::StampingProviderOptions options40;
        options40.path = "/timbre4/timbrarV5";
        const testsupport::KeyPair tls = pac33_->ca().issueServer("pac40");
        options40.server.certFile = tls.certFile;
        options40.server.keyFile = tls.keyFile;
        options40.signer = pac33_->provider().options().signer;
        pac40_ = std::make_unique<testsupport::StampingProvider>(options40);
        useProvider(pac33_->provider().hostAndPort(), pac33_->ca().caFile());
        writeConexionIni("PRUEBAS=" + pac40_->hostAndPort() + "\r\n");
        for (const auto& [nombre, valor] :
             std::vector<std::pair<std::string, std::string>>{{"PathCert", "csd.cer"},
                                                              {"PathLlave", "csd.key"},
                                                              {"PassLlave", "12345678a"},
                                                              {"DirTimbre", "https://pruebas.proveedor.test/timbre4"},
                                                              {"UsuarioTimbre", "demo-pac"},
                                                              {"PassTimbre", "Pac-2024"}})
            sql("UPDATE OR INSERT INTO ZQFACTURA_CONFIG (NOMBRE, VALOR) VALUES ('" + nombre + "', '" + valor +
                "') MATCHING (NOMBRE)");
        // An article with IVA at 8 %, like the notebook otherwise.
        sql("INSERT INTO ARTICULOS (ARTICULO_ID, NOMBRE, ESTATUS, ES_ALMACENABLE, ES_JUEGO, UNIDAD_VENTA, "
            "UNIDAD_COMPRA, "
            "LINEA_ARTICULO_ID, PESO_UNITARIO, APLICAR_FACTOR_VENTA, FACTOR_VENTA, USUARIO_CREADOR, USUARIO_ULT_MODIF) "
            "VALUES "
            "(2901, 'Cuaderno de frontera', 'A', 'S', 'N', 'Pieza', 'Pieza', 11, 0.05, 'N', 1, 'SYSDBA', 'SYSDBA')");
        sql("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID, "
            "CONTENIDO_EMPAQUE) "
            "VALUES (2901, 'CUA-901', 2901, 17, 1)");
        sql("INSERT INTO IMPUESTOS_ARTICULOS (IMPUESTO_ART_ID, ARTICULO_ID, IMPUESTO_ID, TIPO_SELECCION, "
            "CONJUNTO_SUCURSALES_ID) "
            "VALUES (2901, 2901, 19, 'T', NULL)");
        sql("INSERT INTO DATOS_ADICIONALES (DATO_ADICIONAL_ID, NOM_TABLA, ELEM_ID, TIPO_REG, CLAVE) VALUES "
            "(2901, 'ARTICULOS', 2901, 2, '14111514')");
        // Two articles with IEPS and IVA like the chips, whose price with IEPS is rounded to a
        // reduction factor, and whose names the documents must escape.
        for (const auto& [id, nombre, factor] : std::vector<std::tuple<int, std::string, std::string>>{
                 {2903, "Botana \"La Güera\" & chile <picante> 45 g", "0.50"},
                 {2904, "Café d''olla \"Ñandú\" <molido> & canela", "0.05"}}) {
            const std::string n = std::to_string(id);
            sql("INSERT INTO ARTICULOS (ARTICULO_ID, NOMBRE, ESTATUS, ES_ALMACENABLE, ES_JUEGO, UNIDAD_VENTA, "
                "UNIDAD_COMPRA, LINEA_ARTICULO_ID, PESO_UNITARIO, APLICAR_FACTOR_VENTA, FACTOR_VENTA, "
                "FACTOR_RED_PRECIO_CON_IMPTO, USUARIO_CREADOR, USUARIO_ULT_MODIF) VALUES (" +
                n + ", '" + nombre + "', 'A', 'S', 'N', 'Pieza', 'Pieza', 42, 0.05, 'N', 1, " + factor +
                ", 'SYSDBA', 'SYSDBA')");
            sql("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID, "
                "CONTENIDO_EMPAQUE) VALUES (" +
                n + ", 'BOT-" + n + "', " + n + ", 17, 1)");
            for (const auto& [row, impuesto] : {std::pair{1, 15}, std::pair{2, 12}})
                sql("INSERT INTO IMPUESTOS_ARTICULOS (IMPUESTO_ART_ID, ARTICULO_ID, IMPUESTO_ID, TIPO_SELECCION, "
                    "CONJUNTO_SUCURSALES_ID) VALUES (" +
                    std::to_string(id * 10 + row) + ", " + n + ", " + std::to_string(impuesto) + ", 'T', NULL)");
            sql("INSERT INTO DATOS_ADICIONALES (DATO_ADICIONAL_ID, NOM_TABLA, ELEM_ID, TIPO_REG, CLAVE) VALUES (" + n +
                ", 'ARTICULOS', " + n + ", 2, '50192100')");
        }
        // A client whose name has the characters XML must escape, besides accents.
        sql("UPDATE CLIENTES SET NOMBRE = '" + kCliente23 + "' WHERE CLIENTE_ID = 23");
        sql("UPDATE RFCS_LCO SET NOMBRE_FISCAL = 'TECNOLOGÍA YUCATECA \"MÉRIDA\" & CÍA <S.C.>' "
            "WHERE RFC = 'TYM120304JK8'");
    }
    static void TearDownTestSuite() {
        InvoicingTest::TearDownTestSuite();
        pac40_.reset();
        pac33_.reset();
    }

    // The order under `id` with folio `folio`, its totals computed by the ERP.
    static void write(const Order& o, int id, const std::string& folio) {
        sql("INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, CLAVE_CLIENTE, CLIENTE_ID, DIR_CLI_ID, "
            "DIR_CONSIG_ID, "
            "ALMACEN_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, DSCTO_IMPORTE, ESTATUS, COND_PAGO_ID, "
            "VENDEDOR_ID) "
            "VALUES (" +
            std::to_string(id) + ", 'P', '" + folio + "', CURRENT_DATE, 'C" + std::to_string(o.cliente) + "', " +
            std::to_string(o.cliente) + ", " + std::to_string(o.dir) + ", " + std::to_string(o.dir) + ", 1, " +
            std::to_string(o.moneda) + ", " + o.tipoCambio + ", '" + o.tipoDscto + "', " + o.dsctoPctje + ", " +
            o.dsctoImporte + ", 'P', " + std::to_string(o.condicion) + ", 3)");
        int k = 0;
        for (const Line& l : o.lines) {
            ++k;
            sql("INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
                "PRECIO_UNITARIO, "
                "PCTJE_DSCTO, ROL, POSICION) VALUES (" +
                std::to_string(id + k) + ", " + std::to_string(id) + ", 'X', " + std::to_string(l.articulo) + ", " +
                l.unidades + ", " + l.precio + ", " + l.descuento + ", 'N', " + std::to_string(k) + ")");
        }
        sql("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(" + std::to_string(id) + ", 'N')");
    }

    // The 4.0 engine's invoice of order `orderId`, committed and then stamped: its id (0 when
    // none was made) and in `error` why it was not made or not stamped.
    static int issue40(int orderId, std::string& error) {
        auto e = std::make_unique<cfdi40::TFacturaEFormV40>();
        error.clear();
        if (!e->Conexion(database().name(), error)) return 0;
        e->trTrans().start();
        e->GetDatosFac();
        if (!e->AbrirSellos(e->gPathCertificado, e->gPathLlave, e->gContrasena, error)) return 0;
        const int invoice = e->CreaDoctoVe(orderId, 0, 0, 0, "F", "G03", "", error);
        if (invoice == 0) {
            e->trTrans().rollback();
            return 0;
        }
        e->trTrans().commit();
        e->trTrans().start();
        error.clear();
        e->TimbrarFac40(invoice, "RE", e->gUrlTimbre, e->gUsuarioTimbre, e->gPassTimbre, "F", error);
        e->trTrans().commit();
        return invoice;
    }

    static std::string invoice33(const Order& o, const std::string& folio) {
        rest::MethodSpec spec;
        spec.name = "updateGENERA_FACTURA";
        spec.args = {rest::in("StrConexion"), rest::in("DatosFactura"), rest::out("Error")};
        spec.result = rest::ArgType::Text;
        rest::Call c(spec);
        c.set(0, std::string("DEMO"));
        const bool contado = o.condicion == 1;
        c.set(1, "<CreaFactura><FolioFac>" + folio + "</FolioFac><CondicionPago>" +
                     (contado ? "Contado" : "30 y 60 días") +
                     "</CondicionPago><FormaCobro>Efectivo</FormaCobro><MetodoPago>" + (contado ? "PUE" : "PPD") +
                     "</MetodoPago><UsoCFDI>G03</UsoCFDI></CreaFactura>");
        Metodo().updateGENERA_FACTURA(c);
        return std::get<std::string>(c.value(2));
    }

    // Tallies the invoice `invoiceId` of order `orderId`: stamped with the ERP invoice's total and
    // the order's, and with `receptor` as the receptor's name when given, or why not (every rule
    // its document breaks, or the engine's message when it never reached the provider).
    static void judged(testsupport::StampingProvider& provider, std::size_t asked, int orderId, int invoiceId,
                       const std::string& engineError, Tally& tally, const std::string& example,
                       const std::string& receptor = {}) {
        ++tally.issued;
        for (const std::string& t : tally.order->traits()) ++tally.traits[t];
        const auto answers = provider.answers();
        const auto received = provider.received();
        if (answers.size() > asked && answers.back().code == "000") {
            ++tally.stamped;
            const std::string total =
                value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(" + std::to_string(invoiceId) + ", 'S')");
            pugi::xml_document stamped;
            stamped.load_string(answers.back().body.c_str());
            const std::string written = stamped.document_element().attribute("Total").value();
            if (written.empty() || cents(written) != cents(total))
                tally.add("Total distinto del de la factura del ERP",
                          example + " → Total " + written + ", ERP " + total);
            const std::string ordered =
                value("SELECT TOTAL_A_PAGAR FROM CALC_TOTALES_DOCTO_VE(" + std::to_string(orderId) + ", 'S')");
            if (written.empty() || cents(written) != cents(ordered))
                tally.add("Total distinto del del pedido", example + " → Total " + written + ", pedido " + ordered);
            for (pugi::xml_node k : hijos(hijo(stamped.document_element(), "Conceptos"), "Concepto"))
                if (std::string_view(k.attribute("Descuento").value()).starts_with("-"))
                    tally.add("Descuento negativo", example + " → " + k.attribute("Descuento").value());
            std::string nombre;
            for (pugi::xml_node n : stamped.document_element().children())
                if (std::string_view(n.name()).ends_with("Receptor")) nombre = n.attribute("Nombre").value();
            if (!receptor.empty() && nombre != receptor)
                tally.add("Nombre del receptor distinto", example + " → " + nombre + ", no " + receptor);
            return;
        }
        if (received.size() <= asked) {
            // Refused before it reached the provider: the engine's own message, without figures.
            std::string reason = engineError.substr(0, engineError.find_first_of("0123456789"));
            tally.add("motor: " + reason, example + " → " + engineError);
            return;
        }
        xmlDocPtr doc = xmlReadMemory(received.back().body.data(), static_cast<int>(received.back().body.size()),
                                      nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        std::vector<testsupport::rules::Failure> failures;
        if (doc) failures = testsupport::rules::check(xmlDocGetRootElement(doc), true);
        for (const auto& f : failures) tally.add(f.rule + " (" + f.code + ")", example + " → " + f.message);
        xmlFreeDoc(doc);
        if (failures.empty()) tally.add("proveedor " + answers.back().code, example + " → " + answers.back().message);
    }

    // Order `o`, written twice under `id33` and `id40` with folios of the series `serie33` and
    // `serie40` and `number`, invoiced in each version and tallied: the two invoices' ids (0 for
    // none).
    static std::pair<int, int> invoiceBoth(const Order& o, int number, int id33, int id40, const std::string& serie33,
                                           const std::string& serie40, Tally& tally33, Tally& tally40) {
        tally33.order = tally40.order = &o;
        const std::string n = std::to_string(number);
        const std::string padded = std::string(7 - n.size(), '0') + n;
        const std::string example = "orden " + n + " (" + o.describe() + ")";
        write(o, id33, serie33 + padded);
        write(o, id40, serie40 + padded);

        const std::size_t asked33 = pac33_->provider().received().size();
        const std::string error33 = invoice33(o, serie33 + n);
        const std::string invoice33Id =
            value("SELECT DOCTO_VE_DEST_ID FROM DOCTOS_VE_LIGAS WHERE DOCTO_VE_FTE_ID = " + std::to_string(id33));
        const int invoice33 = invoice33Id.empty() ? 0 : std::stoi(invoice33Id);
        // An order with IEPS rounded for a client not subject to it is either stamped at its
        // totals or refused before anything is written or sent, naming the line.
        const bool refused33 = invoice33 == 0 && pac33_->provider().received().size() == asked33;
        if (refused33 && o.roundedIepsForAClientNotSubject() && refusesItsRoundedIepsLine(o, error33))
            ++tally33.refused["IEPS redondeado al factor de reducción para un cliente no sujeto a IEPS"];
        else if (refused33 && o.largeWithholding() && refusesItsWithholdingLine(o, error33))
            ++tally33.refused[kRetencionSinTasa];
        else
            judged(pac33_->provider(), asked33, id33, invoice33, error33, tally33, example,
                   o.cliente == 23 ? kCliente23 : "");

        const std::size_t asked40 = pac40_->received().size();
        std::string error40;
        const int invoice40 = issue40(id40, error40);
        if (invoice40 == 0 && pac40_->received().size() == asked40 && o.largeWithholding() &&
            refusesItsWithholdingLine(o, error40))
            ++tally40.refused[kRetencionSinTasa];
        else
            judged(*pac40_, asked40, id40, invoice40, error40, tally40, example,
                   o.cliente == 23 ? kCliente23Fiscal40 : "");
        return {invoice33, invoice40};
    }

    // How many orders the ERP gives a line whose share of the document's discount is below zero,
    // or takes the line's discount above its amount.
    struct Shares {
        int belowZero = 0, aboveAmount = 0;
    };

    // Invoices the generator's first `count` orders (of this part) in both versions, under ids
    // from `id33` and `id40` and folios of the series `serie33` and `serie40`; tallies them and
    // counts the shares no concept can state.
    static Shares invoiceOrders(Generator& generator, int count, int id33, int id40, const std::string& serie33,
                                const std::string& serie40, Tally& tally33, Tally& tally40) {
        Shares shares;
        for (int i = 1; i <= count; ++i) {
            const Order o = generator.next();
            if (!inThisPart(i)) continue;
            // Apart by more than the longest order's lines, which take the ids after their order's.
            invoiceBoth(o, i, id33 + 100 * i, id40 + 100 * i, serie33, serie40, tally33, tally40);
            const std::string lines =
                "SELECT COUNT(*) FROM DOCTOS_VE_DET L WHERE L.DOCTO_VE_ID = " + std::to_string(id33 + 100 * i) +
                " AND ";
            if (value(lines + "L.DSCTO_EXTRA < 0") != "0") ++shares.belowZero;
            if (value(lines + "L.DSCTO_ART + L.DSCTO_EXTRA > (SELECT R.IMPORTE FROM IMPORTE_RENGLON(L.UNIDADES, "
                              "L.PRECIO_UNITARIO, 0) R)") != "0")
                ++shares.aboveAmount;
        }
        return shares;
    }

    static std::string report(const char* version, const Tally& t) {
        std::ostringstream out;
        out << "\nCFDI " << version << ": " << t.stamped << " of " << t.issued << " stamped";
        for (const auto& [reason, n] : t.refused) out << ", " << n << " refused (" << reason << ")";
        out << "\n";
        for (const auto& [reason, f] : t.failures) {
            out << "  " << f.documents << " x " << reason << "\n      e.g. " << f.example.substr(0, 700)
                << "\n      orders with:";
            for (const auto& [trait, n] : f.traits) out << " " << trait << " " << n << "/" << t.traits.at(trait) << ";";
            out << "\n";
        }
        return out.str();
    }

    static inline const std::string kRetencionSinTasa = "IVA retenido que ninguna tasa de seis decimales expresa";
    static inline std::unique_ptr<testsupport::ProviderWithCa> pac33_;
    static inline std::unique_ptr<testsupport::StampingProvider> pac40_;
};

TEST_F(RandomOrdersTest, EveryOrderIsStampedInBothVersionsAtTheErpsAndTheOrdersTotal) {
    Generator generator(kSeed);
    Tally tally33, tally40;
    invoiceOrders(generator, kOrders, 500000, 700000, "PX", "PY", tally33, tally40);
    // Every document not stamped, or stamped with another total, is a failure of its version.
    EXPECT_TRUE(tally33.failures.empty()) << report("3.3", tally33);
    EXPECT_TRUE(tally40.failures.empty()) << report("4.0", tally40);
    std::cout << report("3.3", tally33) << report("4.0", tally40);
}

// Orders with a document discount, by percentage or by amount, spread over lines of which some
// come to less than ten cents: where the ERP's rounded shares leave a line below zero, each
// version still stamps the order at its own total, or refuses it naming the line.
TEST_F(RandomOrdersTest, DocumentDiscountsSpreadOverSmallLines) {
    Generator generator(kSeed + 1, Shape::SharesOverSmallLines);
    Tally tally33, tally40;
    const Shares shares = invoiceOrders(generator, kDiscountOrders, 1100000, 1300000, "PS", "PT", tally33, tally40);
    EXPECT_TRUE(tally33.failures.empty()) << report("3.3", tally33);
    EXPECT_TRUE(tally40.failures.empty()) << report("4.0", tally40);
    std::cout << report("3.3", tally33) << report("4.0", tally40) << shares.belowZero
              << " orders with a share below zero, " << shares.aboveAmount << " with one above its line's amount\n";
    // The sequence has such orders in every part.
    EXPECT_GT(shares.belowZero, 0);
}

// Orders with large withholdings: each version stamps the order at its own total, or refuses it
// naming the line whose IVA withheld no rate of six decimals carries.
TEST_F(RandomOrdersTest, LargeWithholdings) {
    Generator generator(kSeed + 2, Shape::LargeWithholdings);
    Tally tally33, tally40;
    invoiceOrders(generator, kWithholdingOrders, 1500000, 1700000, "PW", "PV", tally33, tally40);
    EXPECT_TRUE(tally33.failures.empty()) << report("3.3", tally33);
    EXPECT_TRUE(tally40.failures.empty()) << report("4.0", tally40);
    std::cout << report("3.3", tally33) << report("4.0", tally40);
    // The sequence has such refusals in every part.
    EXPECT_GT(tally40.refused[kRetencionSinTasa], 0);
}

// An article with IEPS whose price with IEPS is rounded to a reduction factor. With two decimals
// (0.01, 0.05) the 4.0 writer rounds the IEPS-inclusive price again through ROUND_PROD, with
// fewer (0.10, 0.50, 1.00) it takes it as the ERP gives it; either way the ERP's totals charge the
// same price. To a client subject to IEPS (21: the IEPS itemised at its rate on the price as it
// is) and to one not subject (2: the rounded price), each order's 4.0 invoice is stamped with
// the ERP's total.
TEST_F(RandomOrdersTest, AnIepsArticleWithAReductionFactor) {
    if (!inThisPart(1)) GTEST_SKIP() << "run by the first part";
    // 17.3445 with IEPS at 8 % is 18.73206: 18.73, 18.75, 18.70, 18.50 and 19.00 at the factors.
    const std::vector<std::pair<std::string, double>> factores = {
        {"0.01", 18.73}, {"0.05", 18.75}, {"0.10", 18.70}, {"0.50", 18.50}, {"1.00", 19.00}};
    Tally tally;
    int n = 0;
    for (const auto& [factor, conIeps] : factores) {
        sql("UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = " + factor + " WHERE ARTICULO_ID = 1049");
        for (const auto& [cliente, dir] : {std::pair{21, 2121}, std::pair{2, 302}}) {
            const std::string what = "factor " + factor + ", cliente " + std::to_string(cliente);
            SCOPED_TRACE(what);
            const Order o{.cliente = cliente,
                          .dir = dir,
                          .moneda = 1,
                          .condicion = 1,
                          .tipoCambio = "1",
                          .tipoDscto = "P",
                          .dsctoPctje = "0",
                          .dsctoImporte = "0",
                          .lines = {{1049, "3", "17.3445", "0"}, {1001, "2", "99.99", "0"}}};
            tally.order = &o;
            const int id = 800000 + 10 * ++n;
            write(o, id, "PF" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n) + "0");
            const std::size_t asked = pac40_->received().size();
            std::string error;
            const int invoice = issue40(id, error);
            judged(*pac40_, asked, id, invoice, error, tally, what);
            if (pac40_->answers().size() <= asked) continue;  // tallied with its reason

            // The stamped document's IEPS concept: what the client pays for the article.
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(pac40_->answers().back().body.c_str()));
            pugi::xml_node ieps;
            for (pugi::xml_node k : hijos(hijo(doc.document_element(), "Conceptos"), "Concepto"))
                if (std::string_view(k.attribute("ClaveProdServ").value()) == "50192100") ieps = k;
            ASSERT_TRUE(ieps);
            const bool sujeto = cliente == 21;
            EXPECT_NEAR(std::stod(ieps.attribute("ValorUnitario").value()), sujeto ? 17.3445 : conIeps, 1e-9);
            bool iepsDesglosado = false;
            for (pugi::xml_node t : hijos(hijo(hijo(ieps, "Impuestos"), "Traslados"), "Traslado"))
                iepsDesglosado = iepsDesglosado || std::string_view(t.attribute("Impuesto").value()) == "003";
            EXPECT_EQ(iepsDesglosado, sujeto);
        }
    }
    sql("UPDATE ARTICULOS SET FACTOR_RED_PRECIO_CON_IMPTO = 0 WHERE ARTICULO_ID = 1049");
    EXPECT_EQ(tally.stamped, 10);
    EXPECT_TRUE(tally.failures.empty()) << report("4.0", tally);
}

// The ERP spreads a document's discount over the lines by their share of it, each rounded to the
// cent, the last line taking what the others leave, which can be below zero or above the last
// line's amount. A concept's Descuento is neither: each version stamps the order at its own
// total, the first of the largest lines carrying the difference, the concepts' discounts adding
// up to the document's and each IVA on what its concept comes to.
TEST_F(RandomOrdersTest, ADocumentDiscountWhoseLastShareTheLastLineCannotTake) {
    if (!inThisPart(1)) GTEST_SKIP() << "run by the first part";
    struct Case {
        std::string what;
        std::vector<Line> lines;
        std::string lastShare;                // the ERP's
        std::vector<std::string> descuentos;  // of the concepts, as 4.0 writes them
    };
    const Line diezCentavos{1001, "1", "0.10", "0"};
    const std::vector<Case> cases = {
        // 5 % of 0.32 is 0.02; three lines of 0.10 take 0.01 each, and the last, of 0.02
        // (1.632 x 0.01 less 12.5 %), is left -0.01.
        {"below zero",
         {diezCentavos, diezCentavos, diezCentavos, {1001, "1.632", "0.01", "12.5"}},
         "-0.01",
         {"0.00", "0.01", "0.01", "0.00"}},
        // 5 % of 0.41 is 0.02; four lines of 0.10 take nothing, and the last, of 0.01, is left
        // 0.02.
        {"above the line's amount",
         {diezCentavos, diezCentavos, diezCentavos, diezCentavos, {1001, "0.11", "0.05", "0"}},
         "0.02",
         {"0.01", "0.00", "0.00", "0.00", "0.01"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Order o{.cliente = 2,
                      .dir = 302,
                      .moneda = 2,
                      .condicion = 1,
                      .tipoCambio = "17.2530",
                      .tipoDscto = "P",
                      .dsctoPctje = "5",
                      .dsctoImporte = "0",
                      .lines = c.lines};
        Tally tally33, tally40;
        ++n;
        const auto [invoice33, invoice40] =
            invoiceBoth(o, n, 900000 + 200 * n, 900100 + 200 * n, "PD", "PE", tally33, tally40);
        EXPECT_TRUE(tally33.stamped == 1 && tally33.failures.empty()) << report("3.3", tally33);
        EXPECT_TRUE(tally40.stamped == 1 && tally40.failures.empty()) << report("4.0", tally40);
        if (tally33.stamped != 1 || tally40.stamped != 1) continue;

        for (const auto& [version, invoice, body] :
             {std::tuple{"3.3", invoice33, pac33_->provider().answers().back().body},
              std::tuple{"4.0", invoice40, pac40_->answers().back().body}}) {
            SCOPED_TRACE(version);
            EXPECT_EQ(value("SELECT DSCTO_EXTRA FROM DOCTOS_VE_DET WHERE DOCTO_VE_ID = " + std::to_string(invoice) +
                            " AND POSICION = " + std::to_string(c.lines.size())),
                      c.lastShare);
            pugi::xml_document doc;
            ASSERT_TRUE(doc.load_string(body.c_str()));
            std::vector<std::string> descuentos;
            for (pugi::xml_node k : hijos(hijo(doc.document_element(), "Conceptos"), "Concepto")) {
                // 3.3 leaves out a discount of nothing, 4.0 writes it.
                descuentos.push_back(k.attribute("Descuento") ? k.attribute("Descuento").value() : "0.00");
                const pugi::xml_node iva = hijo(hijo(hijo(k, "Impuestos"), "Traslados"), "Traslado");
                EXPECT_EQ(cents(iva.attribute("Base").value()),
                          cents(k.attribute("Importe").value()) - cents(descuentos.back()))
                    << k.attribute("Importe").value() << " - " << descuentos.back();
            }
            EXPECT_EQ(descuentos, c.descuentos);
            EXPECT_STREQ(doc.document_element().attribute("Descuento").value(), "0.02");
        }
    }
}

// A line discounted in full states a Descuento equal to its Importe, which the cent the total
// needs must then leave alone. To a client not subject to IEPS, an article with IEPS and IVA at
// 0 % costs 18.73206 with its IEPS: three come to 56.20 as a concept, a cent over the ERP's
// 52.03 and 4.16 of IEPS, and an IVA of nothing can take no cent back. The other line's Importe
// takes it: each version stamps the order at its own total, no concept's Descuento above its
// Importe.
TEST_F(RandomOrdersTest, ALineDiscountedInFullKeepsItsImporteWhenTheTotalNeedsACent) {
    if (!inThisPart(1)) GTEST_SKIP() << "run by the first part";
    sql("INSERT INTO ARTICULOS (ARTICULO_ID, NOMBRE, ESTATUS, ES_ALMACENABLE, ES_JUEGO, UNIDAD_VENTA, UNIDAD_COMPRA, "
        "LINEA_ARTICULO_ID, PESO_UNITARIO, APLICAR_FACTOR_VENTA, FACTOR_VENTA, USUARIO_CREADOR, USUARIO_ULT_MODIF) "
        "VALUES (2906, 'Galletas de avena', 'A', 'S', 'N', 'Pieza', 'Pieza', 42, 0.05, 'N', 1, 'SYSDBA', 'SYSDBA')");
    sql("INSERT INTO CLAVES_ARTICULOS (CLAVE_ARTICULO_ID, CLAVE_ARTICULO, ARTICULO_ID, ROL_CLAVE_ART_ID, "
        "CONTENIDO_EMPAQUE) VALUES (2906, 'GAL-2906', 2906, 17, 1)");
    for (const auto& [row, impuesto] : {std::pair{1, 15}, std::pair{2, 13}})
        sql("INSERT INTO IMPUESTOS_ARTICULOS (IMPUESTO_ART_ID, ARTICULO_ID, IMPUESTO_ID, TIPO_SELECCION, "
            "CONJUNTO_SUCURSALES_ID) VALUES (" +
            std::to_string(29060 + row) + ", 2906, " + std::to_string(impuesto) + ", 'T', NULL)");
    sql("INSERT INTO DATOS_ADICIONALES (DATO_ADICIONAL_ID, NOM_TABLA, ELEM_ID, TIPO_REG, CLAVE) VALUES "
        "(2906, 'ARTICULOS', 2906, 2, '50192100')");
    const Order o{.cliente = 2,
                  .dir = 302,
                  .moneda = 1,
                  .condicion = 1,
                  .tipoCambio = "1",
                  .tipoDscto = "P",
                  .dsctoPctje = "0",
                  .dsctoImporte = "0",
                  .lines = {{2906, "1", "10.00", "100"}, {2906, "3", "17.3445", "0"}}};
    Tally tally33, tally40;
    invoiceBoth(o, 1, 960000, 960100, "PG", "PH", tally33, tally40);
    EXPECT_TRUE(tally33.stamped == 1 && tally33.failures.empty()) << report("3.3", tally33);
    ASSERT_TRUE(tally40.stamped == 1 && tally40.failures.empty()) << report("4.0", tally40);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(pac40_->answers().back().body.c_str()));
    std::vector<std::pair<std::string, std::string>> conceptos;
    for (pugi::xml_node k : hijos(hijo(doc.document_element(), "Conceptos"), "Concepto"))
        conceptos.emplace_back(k.attribute("Importe").value(), k.attribute("Descuento").value());
    EXPECT_EQ(conceptos, (std::vector<std::pair<std::string, std::string>>{{"10.80", "10.80"}, {"56.19", "0.00"}}));
}

}  // namespace
