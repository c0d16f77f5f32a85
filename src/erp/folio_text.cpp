#include "erp/folio_text.h"

#include "platform/text/strings.h"

namespace erp {
namespace {

constexpr std::size_t kFolioLength = 9;
constexpr std::size_t kMaxSeriesLength = 3;

bool isFolioDigit(std::string_view c) { return c.size() == 1 && c[0] >= '0' && c[0] <= '9'; }

}  // namespace

std::string Rellena(std::string_view cadena) {
    std::string serie;
    return Rellena(cadena, serie);
}

std::string Rellena(std::string_view cadena, std::string& SerieVnta) {
    auto chars = text::characters(cadena);
    std::size_t k = 0;
    for (auto c : chars)
        if (!isFolioDigit(c)) ++k;
    // A series of more than three characters, or a number that does not fit the field, names
    // no folio.
    if (k > kMaxSeriesLength || chars.size() > kFolioLength) return {};
    std::string series, number;
    for (std::size_t i = 0; i < chars.size(); ++i) (i < k ? series : number) += chars[i];
    SerieVnta = text::upper(series);
    return SerieVnta + std::string(kFolioLength - chars.size(), '0') + number;
}

}  // namespace erp
