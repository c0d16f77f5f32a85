// Element names as the tax authority's transforms see them: a namespace URI and a local name,
// resolved from the xmlns declarations in scope, whatever prefix the document happens to use.
// pugixml keeps names as written, so this is the small resolution the CFDI readers need.
#pragma once

#include <pugixml.hpp>

#include <string_view>
#include <vector>

namespace cfdi {

namespace ns {
inline constexpr std::string_view kCfd2 = "http://www.sat.gob.mx/cfd/2";
inline constexpr std::string_view kCfdi3 = "http://www.sat.gob.mx/cfd/3";
inline constexpr std::string_view kCfdi4 = "http://www.sat.gob.mx/cfd/4";
inline constexpr std::string_view kTimbre = "http://www.sat.gob.mx/TimbreFiscalDigital";
inline constexpr std::string_view kImpLocal = "http://www.sat.gob.mx/implocal";
inline constexpr std::string_view kPagos10 = "http://www.sat.gob.mx/Pagos";
inline constexpr std::string_view kXsi = "http://www.w3.org/2001/XMLSchema-instance";
// The xsi:schemaLocation of a CFDI 3.3 without complements.
inline constexpr std::string_view kSchemaLocation33 =
    "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv33.xsd";
// The xsi:schemaLocation of a CFDI 4.0: its namespace and the schema the authority publishes.
inline constexpr std::string_view kSchemaLocation40 =
    "http://www.sat.gob.mx/cfd/4 http://www.sat.gob.mx/sitio_internet/cfd/4/cfdv40.xsd";
}  // namespace ns

// The part of an element's name after its prefix.
std::string_view localName(pugi::xml_node element);
// The namespace URI bound to the element's prefix (the default namespace when it has none);
// empty when nothing is bound.
std::string_view namespaceOf(pugi::xml_node element);
// True for an element of that namespace and local name.
bool isElement(pugi::xml_node node, std::string_view uri, std::string_view local);

// The element children of `parent` with that namespace and local name, in document order.
std::vector<pugi::xml_node> children(pugi::xml_node parent, std::string_view uri, std::string_view local);
pugi::xml_node firstChild(pugi::xml_node parent, std::string_view uri, std::string_view local);
// The matching elements below `parent` at any depth (not `parent` itself), in document order.
std::vector<pugi::xml_node> descendants(pugi::xml_node parent, std::string_view uri, std::string_view local);

}  // namespace cfdi
