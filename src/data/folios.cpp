/*
 * Hands out the folios of sales documents and of registers, and tells whether a folio is already
 * taken. Both kinds are assigned the same way: the counter's row is read with a lock, the
 * following number is stored, and the number that was read becomes the folio. A counter therefore
 * holds the next number to give. Lock and new count belong to the caller's transaction, so a
 * rollback also gives the number back. An empty folio means a refusal, with the reason in the
 * error text.
 */
#include <algorithm>
#include <string>

#include "data/data_module.h"
#include "erp/folio_text.h"
#include "erp/sales_series.h"
#include "platform/text/strings.h"

namespace data {
namespace {

// The whole folio, series included, counted in characters. With a series of three letters, six
// digits are left, so its folios keep this length up to number 999999.
constexpr std::size_t kFolioLength = 9;
constexpr std::size_t kMaxSeriesLength = 3;

std::string busySeries(std::string_view serie) {
    return "La serie " + std::string(serie) +
           " está ocupada por otro documento en proceso; intente de nuevo en unos momentos.";
}

}  // namespace

std::string TfrmDataModule::Rellena(std::string_view cadena) { return erp::Rellena(cadena); }

std::string TfrmDataModule::Rellena(std::string_view cadena, std::string& SerieVnta) {
    return erp::Rellena(cadena, SerieVnta);
}

std::string TfrmDataModule::RellenaFolio(std::string_view cadena) { return Rellena(cadena); }

// The series is checked before the database is touched. Any standard exception after that, a
// failed statement included, ends as the error text and an empty folio; the transaction is left
// for the caller to end.
std::string TfrmDataModule::AsignaFolioFacVe(int /*doctoVeId*/, std::string_view serie, std::string_view tipoDocto,
                                             std::string& error) {
    // "@" is the ERP's series of folios without letters.
    const bool noLetters = serie == "@";
    // Counted in characters rather than bytes, so that a letter stored in two bytes uses up one of
    // the three places.
    const std::size_t seriesLength = noLetters ? 0 : text::characters(serie).size();
    if (seriesLength == 0 && !noLetters) {
        error = "La serie del documento está vacía; configure una serie de una a tres letras.";
        return {};
    }
    if (seriesLength > kMaxSeriesLength) {
        error = "La serie " + std::string(serie) + " excede el máximo de 3 caracteres.";
        return {};
    }
    try {
        // The row stays locked until the caller's transaction ends, so that concurrent
        // documents of one series wait for each other and each gets its own number.
        auto& q = IBQuery3();
        q.clear();
        q.add("SELECT A.FOLIO_VENTAS_ID,A.CONSECUTIVO ");
        q.add("FROM FOLIOS_VENTAS A ");
        q.add("WHERE A.SERIE=:SERIE AND A.TIPO_DOCTO= :TIPO_DOCTO");
        q.add("WITH LOCK");
        q.setText("SERIE", serie).setText("TIPO_DOCTO", tipoDocto);
        if (!openLocked(q)) {
            error = busySeries(serie);
            return {};
        }
        const std::int64_t id = q.eof() ? 0 : q.field("FOLIO_VENTAS_ID").asInt64();
        const std::int64_t consecutivo = q.eof() ? 0 : q.field("CONSECUTIVO").asInt64();
        // Closes the cursor so that the statement can be used again for the update. The row lock
        // does not depend on the cursor and stays.
        q.close();
        if (id == 0) {
            error = "No existe la serie " + std::string(serie) + ".";
            return {};
        }
        // With a counter at 41, this document gets 41 and 42 is stored for the next one.
        erp::avanzaConsecutivo(q, id, consecutivo + 1);

        // The "@" itself is not printed: number 57 of that series gives 000000057.
        return folioText(noLetters ? std::string_view() : serie, consecutivo);
    } catch (const std::exception& e) {
        error = e.what();
    }
    return {};
}

// Unlike the assignment by series, this one catches nothing: a database error other than a lock
// that timed out reaches the caller as an exception. An empty series is accepted here and gives a
// folio of nine digits.
std::string TfrmDataModule::AsignaFolioCaja(int cajaId, std::string& error) {
    const std::string caja = std::to_string(cajaId);
    // The register's row stays locked until the caller's transaction ends, so that two sales
    // at one register wait for each other and each gets its own number.
    auto& q = dsQuery1();
    q.clear();
    q.add("SELECT SERIE, CONSECUTIVO FROM FOLIOS_CAJAS WHERE CAJA_ID = :CAJA_ID AND TIPO_DOCTO = 'V' ");
    q.add("WITH LOCK");
    q.setInt("CAJA_ID", cajaId);
    if (!openLocked(q)) {
        error = "La caja " + caja + " está ocupada por otra venta en proceso; intente de nuevo en unos momentos.";
        return {};
    }
    const bool hasRow = !q.eof();
    const std::string serie = hasRow ? text::trim(q.field("SERIE").asString()) : std::string();
    const std::int64_t consecutivo = hasRow ? q.field("CONSECUTIVO").asInt64() : 0;
    q.close();
    if (!hasRow) {
        error = "La caja " + caja + " no tiene folios de venta; configure su serie y su consecutivo.";
        return {};
    }
    if (text::characters(serie).size() > kMaxSeriesLength) {
        error = "La serie " + serie + " de la caja " + caja + " excede el máximo de 3 caracteres.";
        return {};
    }
    q.clear();
    q.add(
        "UPDATE FOLIOS_CAJAS SET CONSECUTIVO = :CONSECUTIVO_SIG WHERE SERIE = :SERIE AND TIPO_DOCTO = :TIPO_DOCTO "
        "AND CAJA_ID = :CAJA_ID");
    q.setInt("CONSECUTIVO_SIG", consecutivo + 1).setText("SERIE", serie).setText("TIPO_DOCTO", "V");
    q.setInt("CAJA_ID", cajaId);
    q.execute();
    // Drops any text left from an earlier call, so that it is not taken for a refusal.
    error.clear();
    return folioText(serie, consecutivo);
}

// False means only that another transaction kept the row locked for too long, which callers report
// as busy; every other database error is thrown on.
bool TfrmDataModule::openLocked(db::Statement& q) {
    try {
        db::openLocked(q, folioLockWaits);
        return true;
    } catch (const db::Error& e) {
        if (e.isLockTimeout()) return false;
        throw;
    }
}

std::string TfrmDataModule::folioText(std::string_view serie, std::int64_t consecutivo) {
    std::string number = std::to_string(consecutivo);
    // The lengths are unsigned, so without the minimum a series longer than nine characters would
    // wrap round to a huge width. Series "A" leaves 8 places and number 123 gives A00000123.
    const std::size_t width = kFolioLength - std::min(kFolioLength, text::characters(serie).size());
    // A number wider than its places is kept whole, never cut, and the folio grows past nine
    // characters.
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return std::string(serie) + number;
}

// The folio is looked up within one document type, so the same folio under another type does not
// count. When it is taken, the error text holds the message for the user and true is returned.
bool TfrmDataModule::ExisteFolio(std::string_view folio, std::string_view tipoDocto, std::string& error) {
    auto& q = IBQuery4();
    q.clear();
    q.add("SELECT A.DOCTO_VE_ID ");
    q.add("FROM DOCTOS_VE A ");
    q.add("WHERE A.TIPO_DOCTO = :TIPO_DOCTO AND A.FOLIO = :FOLIO ");
    q.setText("TIPO_DOCTO", tipoDocto).setText("FOLIO", folio);
    q.open();
    const std::int64_t id = q.eof() ? 0 : q.field("DOCTO_VE_ID").asInt64();
    q.close();
    if (id <= 0) {
        error.clear();
        return false;
    }
    error = "Ya existe un documento con el folio " + std::string(folio);
    return true;
}

}  // namespace data
