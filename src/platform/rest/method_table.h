// The table through which a server class offers its methods to the REST dispatcher.
//
// A server class names itself, makes one instance per client session and lists its methods;
// each method lists its arguments (name, type, mode) and its result type, and is a function
// of the session's instance and one Call. The dispatcher converts the request's values to the
// declared types before the call, so a method only reads typed inputs and writes its outputs:
//
//   rest::ServerClass metodoClass() {
//       return rest::ClassBuilder<Metodo>("Metodo")
//           .method("GET_CLIENTE", {rest::in("StrConexion"), rest::in("CLIENTE_ID", rest::ArgType::Integer),
//                                   rest::out("Error")}, rest::ArgType::Text, &Metodo::GET_CLIENTE)
//           .build();
//   }
//   void Metodo::GET_CLIENTE(rest::Call& call) {
//       std::string key = call.text("StrConexion");
//       int id = call.integer("CLIENTE_ID");
//       ...
//       call.setResult(reply);
//       call.setResponseContent(reply);                       // the body, as UTF-8
//       call.setResponseContentType("application/json; charset=ISO-8859-1");
//   }
//
// A method that sets no response content is answered with the envelope {"result":[...]} of its
// output arguments (in-out ones included) and its result, in declaration order. A method that
// throws, having set no response content, is answered with status 500 and {"error":"..."}.
// Calls of one session share its instance and may run at the same time: a method keeps its
// per-call state in locals, never in fields of the instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace rest {

enum class ArgType { Text, Integer, Int64, Double, Boolean };

// The type's name in messages: "string", "Integer", "Int64", "Double", "Boolean".
const char* argTypeName(ArgType type);

// In-out arguments are filled from the request like inputs and reported like outputs.
enum class ArgMode { In, Out, InOut };

struct ArgSpec {
    std::string name;
    ArgType type = ArgType::Text;
    ArgMode mode = ArgMode::In;

    bool isInput() const { return mode != ArgMode::Out; }
    bool isOutput() const { return mode != ArgMode::In; }
};

inline ArgSpec in(std::string name, ArgType type = ArgType::Text) { return {std::move(name), type, ArgMode::In}; }
inline ArgSpec out(std::string name, ArgType type = ArgType::Text) { return {std::move(name), type, ArgMode::Out}; }
inline ArgSpec inOut(std::string name, ArgType type = ArgType::Text) { return {std::move(name), type, ArgMode::InOut}; }

// One argument or result value: null, a text (UTF-8), a whole number, a double or a Boolean.
using Value = std::variant<std::monostate, std::string, std::int64_t, double, bool>;

struct MethodSpec;

// One invocation: the method's argument values, its result and its invocation metadata.
// Arguments are addressed by their position in the method's declaration (outputs counted too)
// or by name without regard to case; an unknown name or position throws std::out_of_range.
class Call {
public:
    explicit Call(const MethodSpec& method);

    const MethodSpec& method() const { return *method_; }

    // Inputs as the dispatcher converted them; a null or missing value reads "", 0, 0.0 or false.
    std::string text(std::size_t position) const;
    std::string text(std::string_view name) const;
    int integer(std::size_t position) const;
    int integer(std::string_view name) const;
    std::int64_t int64(std::size_t position) const;
    std::int64_t int64(std::string_view name) const;
    double number(std::size_t position) const;
    double number(std::string_view name) const;
    bool boolean(std::size_t position) const;
    bool boolean(std::string_view name) const;
    bool isNull(std::size_t position) const;
    bool isNull(std::string_view name) const;

    // Outputs (and in-out arguments); the value is converted to the argument's declared type.
    void set(std::size_t position, Value value);
    void set(std::string_view name, Value value);
    void setResult(Value value);

    // Invocation metadata: the reply body (UTF-8 text) and the second Content-Type header.
    void setResponseContent(std::string content);
    void setResponseContentType(std::string type);
    const std::string& responseContent() const { return responseContent_; }
    const std::string& responseContentType() const { return responseContentType_; }

    const Value& value(std::size_t position) const;
    const Value& result() const { return result_; }
    std::size_t position(std::string_view name) const;

private:
    const MethodSpec* method_;
    std::vector<Value> values_;
    Value result_;
    std::string responseContent_;
    std::string responseContentType_;
};

// Converts a value to a declared type the way the dispatcher fills arguments; throws
// std::invalid_argument when it cannot (an object for a number, a text that is no number).
Value convertValue(const Value& value, ArgType type);

struct MethodSpec {
    std::string name;               // as published, verb prefix included ("updatePEDIDOS")
    std::vector<ArgSpec> args;      // in declaration order
    std::optional<ArgType> result;  // nullopt: a procedure without result
    std::function<void(void* instance, Call& call)> invoke;

    std::size_t inputCount() const;
};

struct ServerClass {
    std::string name;                               // "Metodo"
    std::function<std::shared_ptr<void>()> create;  // one instance per session
    std::vector<MethodSpec> methods;

    // Lookup without regard to case; nullptr when absent.
    const MethodSpec* find(std::string_view methodName) const;
};

// Builds a ServerClass for a C++ class T that is default-constructible.
template <class T>
class ClassBuilder {
public:
    explicit ClassBuilder(std::string name) {
        class_.name = std::move(name);
        class_.create = [] { return std::static_pointer_cast<void>(std::make_shared<T>()); };
    }

    ClassBuilder& method(std::string name, std::vector<ArgSpec> args, std::optional<ArgType> result,
                         void (T::*fn)(Call&)) {
        return method(std::move(name), std::move(args), result,
                      std::function<void(T&, Call&)>([fn](T& self, Call& call) { (self.*fn)(call); }));
    }

    ClassBuilder& method(std::string name, std::vector<ArgSpec> args, std::optional<ArgType> result,
                         std::function<void(T&, Call&)> fn) {
        MethodSpec m;
        m.name = std::move(name);
        m.args = std::move(args);
        m.result = result;
        m.invoke = [fn = std::move(fn)](void* instance, Call& call) { fn(*static_cast<T*>(instance), call); };
        class_.methods.push_back(std::move(m));
        return *this;
    }

    ServerClass build() const { return class_; }

private:
    ServerClass class_;
};

}  // namespace rest
