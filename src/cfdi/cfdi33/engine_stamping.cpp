/*
 * Lends the engine's transaction, program folder, company key and reconnection hooks to the free
 * stamping functions, which do the work.
 */
#include "cfdi/cfdi33/factura_e_form_v33.h"
#include "cfdi/cfdi33/stamping.h"

namespace cfdi33 {

bool TFacturaEFormV33::TimbrarFac33(int DoctoVEId, const std::string& Url, const std::string& Usuario,
                                    const std::string& Pass, const std::string& Serie, std::string& Error) {
    StampingContext context{.trTrans = trTrans(),
                            .programFolder = programFolder(),
                            .company = companyKey(),
                            .reconnect = reconnector(),
                            .reattach = reattacher()};
    // Qualified because the member of the same name would hide the free function.
    const bool stamped = cfdi33::TimbrarFac33(context, DoctoVEId, Url, Usuario, Pass, Serie, Error);
    // The UUID comes back in the context, which ends with this call, so it is copied out.
    datosTimbrado.gUUID = context.uuid;
    return stamped;
}

int TFacturaEFormV33::InsertaRepositorio33(std::string_view sXML, int ConceptoId, std::string& Error) {
    return cfdi33::InsertaRepositorio33(trTrans(), sXML, ConceptoId, Error);
}

}  // namespace cfdi33
