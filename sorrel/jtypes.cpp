// Descriptor composition from the type names the peer reports.
#include "jtypes.h"

namespace sorrel {

// Reads the '[' prefix as a count of dimensions, then one type letter, and appends "[]" once per
// dimension: "[[Ljava/lang/String;" from 0 gives "java.lang.String[][]" with *i at 20. A bad
// letter gives "?" with *i already moved past it, so a caller looping on *i still advances.
std::string JavaTypeName(std::string_view s, size_t* i) {
    int dims = 0;
    while (*i < s.size() && s[*i] == '[') ++dims, ++*i;
    if (*i >= s.size()) return "?";
    std::string t;
    switch (s[(*i)++]) {
        case 'Z': t = "boolean"; break;
        case 'B': t = "byte"; break;
        case 'C': t = "char"; break;
        case 'S': t = "short"; break;
        case 'I': t = "int"; break;
        case 'J': t = "long"; break;
        case 'F': t = "float"; break;
        case 'D': t = "double"; break;
        case 'V': t = "void"; break;
        case 'L': {
            // A class name without its ';' takes the rest of the text, and *i goes to the end.
            const size_t end = s.find(';', *i);
            t = std::string(s.substr(*i, end == std::string_view::npos ? std::string_view::npos : end - *i));
            for (char& c : t)
                if (c == '/') c = '.';
            *i = end == std::string_view::npos ? s.size() : end + 1;
            break;
        }
        default: return "?";
    }
    while (dims-- > 0) t += "[]";
    return t;
}

// Parameters are read until ')' and joined with ", " once out holds more than its "("; the ++i
// skips the ')' so that the return type follows: "(I[J)Z" gives "(int, long[]): boolean".
std::string DescribeMethodDescriptor(std::string_view s) {
    if (s.empty() || s[0] != '(' || s.find(')') == std::string_view::npos) return "";
    std::string out = "(";
    size_t i = 1;
    while (i < s.size() && s[i] != ')') out += (out.size() > 1 ? ", " : "") + JavaTypeName(s, &i);
    ++i;
    return out + "): " + JavaTypeName(s, &i);
}

std::string DescribeFieldDescriptor(std::string_view s) {
    // Only a one-letter primitive other than 'V', an "L...;" name of at least one character, or
    // anything opening with '[' passes; "V" and "Ljava/lang/String" give "".
    const bool descriptor = (s.size() == 1 && std::string_view("ZBCSIJFD").find(s[0]) != std::string_view::npos) ||
                            (s.size() > 2 && s[0] == 'L' && s.back() == ';') || (s.size() > 1 && s[0] == '[');
    if (!descriptor) return "";
    size_t i = 0;
    return JavaTypeName(s, &i);
}

std::string TypeDescriptor(std::string_view name, int32_t* kind, bool* varargs) {
    int32_t scratchKind;
    bool scratchVarargs;
    if (!kind) kind = &scratchKind;
    if (!varargs) varargs = &scratchVarargs;
    *kind = 0;
    *varargs = false;
    // Each prefix is removed at most once, in this order, before the blanks are trimmed.
    for (std::string_view prefix : {std::string_view("class "), std::string_view("interface ")})
        if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Only a name longer than "..." is variable-arity: "int..." becomes "[I" with *kind left 0,
    // since the parameter is an array.
    if (name.size() > 3 && name.substr(name.size() - 3) == "...") {
        *varargs = true;
        name.remove_suffix(3);
    }
    if (name.empty()) return {};
    std::string out = *varargs ? "[" : "";
    if (const JavaPrimitive* p = PrimitiveNamed(name)) {
        out += p->letter;
        if (!*varargs) *kind = p->kind;
        return out;
    }
    // Arrays arrive in descriptor form already ("[I", "[Ljava.lang.String;").
    const bool array = name[0] == '[';
    // Dots become slashes in arrays too: "[Ljava.lang.String;" gives "[Ljava/lang/String;", and
    // "java.util.Map$Entry" gives "Ljava/util/Map$Entry;".
    if (!array) out += 'L';
    for (char c : name) out += c == '.' ? '/' : c;
    if (!array) out += ';';
    return out;
}

int32_t ComposeMethodSignature(std::string_view text, std::string_view returnType, std::string* out, bool* varargs) {
    out->clear();
    bool scratch;
    if (!varargs) varargs = &scratch;
    *varargs = false;
    const size_t open = text.find('(');
    const size_t close = open == std::string_view::npos ? open : text.find(')', open);
    if (close == std::string_view::npos) return -1;  // not a method text
    *out = "(";
    const std::string_view params = text.substr(open + 1, close - open - 1);
    // Splits at each comma, and i passing params.size() ends the loop. An empty piece ("int," or
    // "int,,int"), a void parameter, or "..." on any but the last piece rejects the whole text;
    // "()" skips the loop.
    for (size_t i = 0; !params.empty() && i <= params.size();) {
        size_t j = params.find(',', i);
        if (j == std::string_view::npos) j = params.size();
        bool last = false;
        const std::string p = TypeDescriptor(params.substr(i, j - i), nullptr, &last);
        if (p.empty() || p == "V" || (last && j != params.size())) {
            out->clear();
            return -1;
        }
        *varargs = last;
        *out += p;
        i = j + 1;
    }
    *out += ")";
    int32_t kind = 0;
    const std::string r = TypeDescriptor(returnType, &kind);
    // "[V" is a "void..." return. Example: "f(int,java.lang.Object...)" with "int" gives
    // "(I[Ljava/lang/Object;)I", *varargs true and the result HVK_INT.
    if (r.empty() || r == "[V") {
        out->clear();
        return -1;
    }
    *out += r;
    return kind;
}

int32_t ParseFieldType(std::string_view text, std::string* typeText) {
    typeText->clear();
    const size_t last = text.rfind(' ');
    if (last == std::string_view::npos || last == 0) return 0;
    // Example: "public int a.B.c" has "int" between its last two blanks, giving "I" and HVK_INT.
    const size_t before = text.rfind(' ', last - 1);
    if (before == std::string_view::npos || before == 0) return 0;
    const std::string_view word = text.substr(before + 1, last - before - 1);
    if (word.empty() || word.size() > 511) return 0;
    // String is the one reference type given a kind of its own; other classes give 0.
    if (word == "java.lang.String") {
        *typeText = "Ljava/lang/String;";
        return HVK_WSTRING;
    }
    int32_t kind = 0;
    *typeText = TypeDescriptor(word, &kind);
    return kind;
}

}  // namespace sorrel
