/*
 * Spells an amount in Spanish or Catalan words, followed by the cents in digits. NumLet checks its
 * arguments, rounds to cents, pads the whole part to twelve digits and walks them from left to
 * right. Each position is the hundreds, tens or units of a group of three, and its handler appends
 * words from the table to cTexto, looking at neighbouring digits where the wording depends on
 * them. NumLetra_CarTxt must run first, since it loads the table and adapts it to the mode.
 */
#include "util/amount_words.h"

#include <array>
#include <cmath>
#include <string_view>

namespace util {
namespace {

// Rows 0 to 4 are units, teens, tens, feminine hundreds and masculine hundreds, indexed by digit
// minus one; column 9 holds a variant such as UN, VEINTI or CIENTO. Row 5 holds scale words, zero,
// the joiner and the masculine one and two.
constexpr int iTopFil = 6;
constexpr int iTopCol = 10;
using WordTable = std::array<std::array<std::string_view, iTopCol>, iTopFil>;

// These tables are the product's own wording; every word carries its trailing blank except the
// prefixes of twenty-one to twenty-nine and the Catalan joiner.
constexpr WordTable aCastellano = {{
    {"UNA ", "DOS ", "TRES ", "CUATRO ", "CINCO ", "SEIS ", "SIETE ", "OCHO ", "NUEVE ", "UN "},
    {"ONCE ", "DOCE ", "TRECE ", "CATORCE ", "QUINCE ", "DIECISEIS ", "DIECISIETE ", "DIECIOCHO ", "DIECINUEVE ", ""},
    {"DIEZ ", "VEINTE ", "TREINTA ", "CUARENTA ", "CINCUENTA ", "SESENTA ", "SETENTA ", "OCHENTA ", "NOVENTA ",
     "VEINTI"},
    {"CIEN ", "DOSCIENTAS ", "TRESCIENTAS ", "CUATROCIENTAS ", "QUINIENTAS ", "SEISCIENTAS ", "SETECIENTAS ",
     "OCHOCIENTAS ", "NOVECIENTAS ", "CIENTO "},
    {"CIEN ", "DOSCIENTOS ", "TRESCIENTOS ", "CUATROCIENTOS ", "QUINIENTOS ", "SEISCIENTOS ", "SETECIENTOS ",
     "OCHOCIENTOS ", "NOVECIENTOS ", "CIENTO "},
    {"MIL ", "MILLON ", "MILLONES ", "CERO ", "Y ", "UNO ", "DOS ", "CON ", "", ""},
}};

constexpr WordTable aCatalan = {{
    {"UNA ", "DUES ", "TRES ", "QUATRE ", "CINC ", "SIS ", "SET ", "VUIT ", "NOU ", "UN "},
    {"ONZE ", "DOTZE ", "TRETZE ", "CATORZE ", "QUINZE ", "SETZE ", "DISSET ", "DIVUIT ", "DINOU ", ""},
    {"DEU ", "VINT ", "TRENTA ", "QUARANTA ", "CINQUANTA ", "SEIXANTA ", "SETANTA ", "VUITANTA ", "NORANTA ",
     "VINT-I-"},
    {"CENT ", "DOS-CENTES ", "TRES-CENTES ", "QUATRE-CENTES ", "CINC-CENTES ", "SIS-CENTES ", "SET-CENTES ",
     "VUIT-CENTES ", "NOU-CENTES ", "CENT "},
    {"CENT ", "DOS-CENTS ", "TRES-CENTS ", "QUATRE-CENTS ", "CINC-CENTS ", "SIS-CENTS ", "SET-CENTS ", "VUIT-CENTS ",
     "NOU-CENTS ", "CENT "},
    {"MIL ", "MILIO ", "MILIONS ", "ZERO ", "-", "UN ", "DOS ", "AMB ", "", ""},
}};

// At this limit the fraction 9900 rounds to 99 cents, so no carry can push the whole part past
// twelve digits.
constexpr std::int64_t kMaximo = 9'999'999'999'999'900;  // 999,999,999,999.99

// The state of one call: the patched word table, the twelve digits and the words so far.
struct NumLetra {
    WordTable aTexto;
    std::string cNumero;  // twelve digits; positions 1..12 are cNumero[0..11]
    std::string cTexto;

    char digit(int pos) const { return cNumero[pos - 1]; }
    // The three digits ending at `lastPos`: group(9) covers positions 7 to 9, the thousands.
    std::string_view group(int lastPos) const { return std::string_view(cNumero).substr(lastPos - 3, 3); }

    void NumLetra_CarTxt(int iIdioma, int iModo) {
        aTexto = iIdioma == 1 ? aCastellano : aCatalan;
        // Mode 1 puts masculine forms over the feminine ones in this call's copy; mode 2 leaves
        // the table as loaded.
        if (iModo == 1) {
            aTexto[0][0] = aTexto[5][5];
            aTexto[0][1] = aTexto[5][6];
            aTexto[3] = aTexto[4];
        }
    }

    void NumLetra_Centena(int pos) {
        char d = digit(pos);
        if (d == '0') return;
        // The hundreds of millions and of thousands of millions stay masculine.
        const auto& row = pos <= 6 ? aTexto[4] : aTexto[3];
        // Exactly one hundred is CIEN; 101 to 199 begin with CIENTO.
        if (d == '1' && !(digit(pos + 1) == '0' && digit(pos + 2) == '0')) cTexto += row[9];
        else cTexto += row[d - '1'];
    }

    void NumLetra_Decena(int pos) {
        char d = digit(pos);
        char u = digit(pos + 1);
        if (d == '0') return;
        // 20 is VEINTE, 15 is QUINCE, 25 starts with VEINTI and 35 with TREINTA Y. Apart from the
        // teens, NumLetra_Unidad adds the unit.
        if (u == '0') {
            cTexto += aTexto[2][d - '1'];
        } else if (d == '1') {
            cTexto += aTexto[1][u - '1'];
        } else if (d == '2') {
            cTexto += aTexto[2][9];
        } else {
            cTexto += aTexto[2][d - '1'];
            cTexto += aTexto[5][4];
        }
    }

    void NumLetra_Unidad(int pos) {
        char d = digit(pos);
        char t = digit(pos - 1);
        bool scaleOfThousand = pos == 3 || pos == 9;
        // After a tens digit of 1 the unit is already spoken. A thousands group of 001 is just
        // MIL, without a word for one.
        if (d != '0' && t != '1' && !(scaleOfThousand && group(pos) == "001")) {
            if (d == '1' && pos <= 6) cTexto += aTexto[0][9];
            else cTexto += aTexto[0][d - '1'];
        }
        if (scaleOfThousand && group(pos) != "000") cTexto += aTexto[5][0];
        // Tests all six leading digits, so 2,000,000,000 reads DOS MIL MILLONES though its own
        // group is 000.
        if (pos == 6) cTexto += std::string_view(cNumero).substr(0, 6) == "000001" ? aTexto[5][1] : aTexto[5][2];
    }

    void NumLetra_BorBla() {
        // Closes the gap the tens word leaves before the Catalan hyphen: "TRENTA -CINC" becomes
        // "TRENTA-CINC".
        for (auto p = cTexto.find(" -"); p != std::string::npos; p = cTexto.find(" -")) cTexto.erase(p, 1);
    }
};

std::string trimBlanks(const std::string& s) {
    auto b = s.find_first_not_of(' ');
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

}  // namespace

// The comparison is negated so that NaN, for which it is false, also takes the early return.
Currency Currency::fromDouble(double v) {
    // Beyond what NumLet takes (or not a number): a value its argument check refuses.
    if (!(std::fabs(v) < 1e15)) return {-1};
    return {static_cast<std::int64_t>(std::llround(v * 10000.0))};
}

NumLetArgumentError::NumLetArgumentError() : std::invalid_argument("ERROR EN ARGUMENTOS") {}

std::string NumLet(Currency mNum, int iIdioma, int iModo) {
    if (mNum.tenThousandths < 0 || mNum.tenThousandths > kMaximo || iIdioma < 1 || iIdioma > 2 || iModo < 1 ||
        iModo > 2)
        throw NumLetArgumentError();

    std::int64_t whole = mNum.tenThousandths / 10000;
    // Half up on the fraction; 99.5 hundredths or more make a whole unit more, not "100/100".
    std::int64_t iCentimos = (mNum.tenThousandths % 10000 + 50) / 100;
    // 1.9950 gives (9950 + 50) / 100 = 100 and becomes 2 and 00; 1.9949 gives 99.
    if (iCentimos == 100) {
        ++whole;
        iCentimos = 0;
    }

    NumLetra n;
    n.NumLetra_CarTxt(iIdioma, iModo);
    n.cNumero = std::to_string(whole);
    n.cNumero.insert(0, 12 - n.cNumero.size(), '0');

    bool bHaySigni = false;
    for (int iPos = 1; iPos <= 12; ++iPos) {
        if (n.digit(iPos) != '0') bHaySigni = true;
        // Skipping leading zeros keeps MILLONES out of amounts below a million, as position 6 adds
        // it whatever its digit.
        if (!bHaySigni) continue;
        switch ((iPos - 1) % 3) {
            case 0: n.NumLetra_Centena(iPos); break;
            case 1: n.NumLetra_Decena(iPos); break;
            default: n.NumLetra_Unidad(iPos); break;
        }
    }
    // No handler ran, so the whole part is zero and the table's word for it is used.
    if (n.cTexto.empty()) n.cTexto = n.aTexto[5][3];

    n.cTexto += " PESOS ";
    n.cTexto += iCentimos != 0 ? std::to_string(iCentimos) : std::string("00");
    n.cTexto += "/100 MN";
    if (iIdioma == 2) n.NumLetra_BorBla();
    return trimBlanks(n.cTexto);
}

}  // namespace util
