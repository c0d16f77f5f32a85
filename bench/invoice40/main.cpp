// Times what issuing a CFDI 4.0 sales invoice of 20 lines costs once its ERP document exists:
// GeneraXmlVe40 reads the invoice, builds the document, checks it against the schema and the
// amount rules, builds its cadena original, seals it and stores it, all in one transaction on a
// copy of the demo company.
//
//   bench_invoice40 [--iterations N]
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cfdi/cfdi40/issue_documents.h"
#include "cfdi/common/engine_query.h"
#include "support/test_database.h"
#include "timing.h"

namespace {

std::string fixture(const std::string& relative) { return std::string(ZQ_FIXTURES_DIR) + "/" + relative; }

// The issue operations over a connection of their own.
class Emisor : public cfdi40::DocumentosEmision {
public:
    explicit Emisor(const zq::test::TestDatabase& db) : cn_(db.connect("ISO8859_1")), tr_(cn_) { tr_.start(); }
    cfdi::Sellos sellos;
    std::string cadena;
    void run(const std::string& sql) {
        cfdi::EngineQuery q(tr_);
        q.sql(sql);
        q.execute();
    }

protected:
    db::Transaction& issueTransaction() override { return tr_; }
    const cfdi::Sellos& issueSellos() override { return sellos; }
    std::string& issueCadenaOriginal() override { return cadena; }
    std::string issueSchemaFolder() override { return ZQ_SAT_DIR; }

private:
    db::Connection cn_;
    db::Transaction tr_;
};

}  // namespace

int main(int argc, char** argv) {
    int iterations = 50;
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
    try {
        setenv("ZQ_TEMPLATE_DB", ZQ_DEMO_DB, 0);
        zq::test::TestDatabase db("BENCH");
        Emisor e(db);
        std::string error;
        if (!cfdi::AbrirSellos(fixture("cfdi/certs/EKU9003173C9.cer"), fixture("cfdi/certs/EKU9003173C9.key"),
                               "12345678a", e.sellos, error))
            throw std::runtime_error(error);

        // An order of client 2 with twenty articles that have their tax authority's keys.
        e.run(
            "INSERT INTO DOCTOS_VE (DOCTO_VE_ID, TIPO_DOCTO, FOLIO, FECHA, HORA, CLAVE_CLIENTE, CLIENTE_ID, "
            "DIR_CLI_ID, "
            "DIR_CONSIG_ID, ALMACEN_ID, LUGAR_EXPEDICION_ID, MONEDA_ID, TIPO_CAMBIO, TIPO_DSCTO, DSCTO_PCTJE, ESTATUS, "
            "APLICADO, DESCRIPCION, COND_PAGO_ID, VENDEDOR_ID, VIA_EMBARQUE_ID, SUCURSAL_ID, SISTEMA_ORIGEN, "
            "USUARIO_CREADOR, FECHA_HORA_CREACION) VALUES (21999, 'P', 'P21000999', CURRENT_DATE, '12:00', 'C0002', 2, "
            "302, 302, 1, 1, 1, 1, 'P', 0, 'P', 'S', 'Pedido de veinte renglones', 1, 1, 3, 1, 'VE', 'SYSDBA', "
            "CURRENT_TIMESTAMP)");
        e.run(
            "INSERT INTO DOCTOS_VE_DET (DOCTO_VE_DET_ID, DOCTO_VE_ID, CLAVE_ARTICULO, ARTICULO_ID, UNIDADES, "
            "PRECIO_UNITARIO, PCTJE_DSCTO, PRECIO_TOTAL_NETO, ROL, POSICION) "
            "SELECT FIRST 20 GEN_ID(ID_DOCTOS, 1), 21999, K.CLAVE_ARTICULO, A.ARTICULO_ID, 3, 10.50, 5, 29.93, 'N', -1 "
            "FROM ARTICULOS A INNER JOIN CLAVES_ARTICULOS K ON (K.ARTICULO_ID = A.ARTICULO_ID AND K.ROL_CLAVE_ART_ID = "
            "17) "
            "INNER JOIN DATOS_ADICIONALES DA ON (DA.ELEM_ID = A.ARTICULO_ID AND DA.NOM_TABLA = 'ARTICULOS' AND "
            "DA.TIPO_REG = 2) INNER JOIN UNIDADES_VENTA U ON (U.UNIDAD_VENTA = A.UNIDAD_VENTA) "
            "WHERE A.ES_JUEGO = 'N' AND A.ESTATUS = 'A' ORDER BY A.ARTICULO_ID");
        e.run("EXECUTE PROCEDURE CALC_TOTALES_DOCTO_VE(21999, 'N')");
        const int id = e.CreaDoctoVe(21999, 0, 0, 0, "F", "G03", "", error);
        if (id == 0) throw std::runtime_error(error);

        std::string xml;
        bench::report("GeneraXmlVe40 of a 20-line invoice: build, schema and amount checks, cadena, seal, store",
                      iterations, [&] {
                          xml = e.GeneraXmlVe40(id, "F", error);
                          if (xml.empty()) throw std::runtime_error(error);
                      });
        std::cout << "  (" << xml.size() << " bytes of XML, cadena of " << e.cadena.size() << " bytes)\n";
    } catch (const std::exception& e) {
        std::cerr << "bench_invoice40: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
