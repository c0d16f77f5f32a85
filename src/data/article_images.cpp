// Article images of the data module: base64 texts for the feeds and the export to a file.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "data/data_module.h"
#include "erp/program_folder.h"
#include "platform/text/base64.h"

namespace data {
namespace {

// A multiple of 4, so no base64 group is split between lines: a full line holds 19 groups, or 57
// bytes of the image.
constexpr std::size_t kBase64LineLength = 76;

// A name that stays inside the folder it is joined to.
bool plainName(std::string_view name) {
    // Either separator could lead into another folder, as could "..", so "foto.jpg" passes and
    // "a/foto.jpg" does not. A NUL is refused because the C call that takes the path would stop at
    // it and use a shorter name.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::string TfrmDataModule::ObtenerImagenBase64(int imagenId) {
    auto& q = IBQuery1();
    q.clear();
    q.add("SELECT FIRST 1 A.IMAGEN FROM IMAGENES_ARTICULOS A WHERE A.IMAGEN_ARTICULO_ID = :IMAGEN_ARTICULO_ID");
    q.setInt("IMAGEN_ARTICULO_ID", imagenId);
    q.open();
    std::string bytes = q.eof() || q.field("IMAGEN").isNull() ? std::string() : q.field("IMAGEN").asBlob();
    q.close();
    return ImagenBase64(bytes);
}

std::string TfrmDataModule::ImagenBase64(std::string_view bytes) {
    if (bytes.empty()) return {};
    const std::string encoded = text::base64Encode(bytes);
    std::string lines;
    // Leaves room for the two characters of a line break after each full line.
    lines.reserve(encoded.size() + encoded.size() / kBase64LineLength * 2);
    for (std::size_t pos = 0; pos < encoded.size(); pos += kBase64LineLength) {
        lines.append(encoded, pos, kBase64LineLength);
        // The break follows each full line, even the last one. 100 bytes encode to 136 characters:
        // a line of 76 with a break, then 60 without. 57 bytes encode to exactly 76, and that
        // single line does end in a break.
        if (pos + kBase64LineLength <= encoded.size()) lines += "\r\n";
    }
    return lines;
}

std::string TfrmDataModule::LimpiarBase64(std::string_view base64) {
    std::string out;
    out.reserve(base64.size());
    for (char c : base64)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// imageFile goes in as a bare file name and comes back as the full path, but only on success;
// after a failure it is unchanged and error holds the reason. Exceptions derived from
// std::exception do not leave the method.
void TfrmDataModule::GuardarImagen(int articuloId, std::string& imageFile, std::string& error,
                                   std::string_view folderName) {
    error.clear();
    try {
        if (!plainName(folderName) || !plainName(imageFile))
            throw std::invalid_argument("El nombre de la carpeta o del archivo no es válido.");
        const std::string folder = erp::programFolder() + "/" + std::string(folderName);
        // A folder that already exists is the normal case after the first export. Only the last
        // level is made, so the program's folder must be there already.
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::runtime_error("No se puede crear la carpeta " + folder + ": " + std::strerror(errno));

        auto& q = IBQuery1();
        q.clear();
        q.add("SELECT FIRST 1 A.IMAGEN FROM IMAGENES_ARTICULOS A WHERE A.ARTICULO_ID = :ARTICULO_ID ");
        q.add("ORDER BY A.IMAGEN_ARTICULO_ID ");
        q.setInt("ARTICULO_ID", articuloId);
        q.open();
        // An image that is stored but empty still counts as found and gives an empty file; only a
        // missing row or a null is an error.
        const bool found = !q.eof() && !q.field("IMAGEN").isNull();
        const std::string bytes = found ? q.field("IMAGEN").asBlob() : std::string();
        q.close();
        if (!found) throw std::runtime_error("El artículo no tiene imagen.");

        const std::string path = folder + "/" + imageFile;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffered bytes, so a full disk may show only here. The stream is
        // therefore tested after close() and not right after write().
        out.close();
        if (!out) throw std::runtime_error("No se puede escribir el archivo " + path);
        imageFile = path;
    } catch (const std::exception& e) {
        error = std::string("Imagen: ") + e.what();
    }
}

}  // namespace data
