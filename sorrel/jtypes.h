// Java's types as the bridge sees them: the one table of primitive types
// (keyword, descriptor letter, host value kind, wrapper class, JNI call
// family) and a walker over JNI descriptors. Descriptor composition, field
// types, boxing, argument conversion and overload choice all read these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "holm/host/host_values.h"

namespace sorrel {

struct JavaPrimitive {
    std::string_view keyword;  // as Class.getName() gives it: "int"
    char letter;               // JNI descriptor letter: 'I'
    int32_t kind;              // host value kind of a result or field of the type
    const char* box;           // wrapper class, slash form; null for void
    const char* unbox;         // the wrapper's method giving the primitive back
    const char* unboxSig;
    const char* valueOfSig;    // descriptor of the wrapper's static valueOf
};

// Every primitive type of Java, and void. The JNI call family of a type is
// named by its letter (Call<Int>MethodA for 'I' and so on): see the switches
// over letters, which take their letters from here.
inline constexpr JavaPrimitive kJavaPrimitives[] = {
    {"boolean", 'Z', HVK_UINT, "java/lang/Boolean", "booleanValue", "()Z", "(Z)Ljava/lang/Boolean;"},
    {"byte", 'B', HVK_BYTE, "java/lang/Byte", "byteValue", "()B", "(B)Ljava/lang/Byte;"},
    {"char", 'C', HVK_WCHAR, "java/lang/Character", "charValue", "()C", "(C)Ljava/lang/Character;"},
    {"short", 'S', HVK_SHORT, "java/lang/Short", "shortValue", "()S", "(S)Ljava/lang/Short;"},
    {"int", 'I', HVK_INT, "java/lang/Integer", "intValue", "()I", "(I)Ljava/lang/Integer;"},
    {"long", 'J', HVK_INT64, "java/lang/Long", "longValue", "()J", "(J)Ljava/lang/Long;"},
    {"float", 'F', HVK_FLOAT, "java/lang/Float", "floatValue", "()F", "(F)Ljava/lang/Float;"},
    {"double", 'D', HVK_DOUBLE, "java/lang/Double", "doubleValue", "()D", "(D)Ljava/lang/Double;"},
    {"void", 'V', HVK_VOID, nullptr, nullptr, nullptr, nullptr},
};
inline constexpr size_t kJavaPrimitiveCount = sizeof kJavaPrimitives / sizeof kJavaPrimitives[0];

// The primitive type named exactly `keyword`; null for any other name (a
// class or interface name merely beginning with a keyword is not one).
constexpr const JavaPrimitive* PrimitiveNamed(std::string_view keyword) {
    for (const auto& p : kJavaPrimitives)
        if (p.keyword == keyword) return &p;
    return nullptr;
}

// The primitive type of a descriptor letter; null for 'L', '[' and others.
constexpr const JavaPrimitive* PrimitiveOfLetter(char letter) {
    for (const auto& p : kJavaPrimitives)
        if (p.letter == letter) return &p;
    return nullptr;
}

// The primitive type whose fields and results have the host value kind
// `kind` (HVK_LDOUBLE stands for double too); null for any other kind.
constexpr const JavaPrimitive* PrimitiveOfKind(int32_t kind) {
    if (kind == HVK_LDOUBLE) kind = HVK_DOUBLE;
    for (const auto& p : kJavaPrimitives)
        if (p.box && p.kind == kind) return &p;
    return nullptr;
}

// The primitive type whose wrapper class a reference type descriptor names
// ("Ljava/lang/Integer", with or without the ';'); null for other classes.
constexpr const JavaPrimitive* PrimitiveOfBox(std::string_view type) {
    if (!type.empty() && type.back() == ';') type.remove_suffix(1);
    if (type.size() < 2 || type[0] != 'L') return nullptr;
    type.remove_prefix(1);
    for (const auto& p : kJavaPrimitives)
        if (p.box && type == p.box) return &p;
    return nullptr;
}

// Whether a letter names a primitive parameter type (every primitive but
// void); a switch, for the walker's speed, checked against the table below.
constexpr bool IsParameterLetter(int c) {
    switch (c) {
        case 'Z': case 'B': case 'C': case 'S': case 'I': case 'J': case 'F': case 'D': return true;
        default: return false;
    }
}
constexpr bool ParameterLettersMatchTable() {
    int n = 0;
    for (const auto& p : kJavaPrimitives) {
        if (IsParameterLetter(p.letter) != (p.letter != 'V')) return false;
        n += IsParameterLetter(p.letter) ? 1 : 0;
    }
    return n == int(kJavaPrimitiveCount) - 1;
}
static_assert(ParameterLettersMatchTable(), "the walker's letters are the table's");

// Walks the parameter types of a method descriptor, narrow or wide:
//   for (DescriptorWalker<char> w(d); w.Next();) use(w.Type());
// Type() is one whole type descriptor ("I", "Ljava/lang/String;", "[[D").
// A malformed descriptor (an unterminated class name, a bad letter) stops
// the walk with Bad() set.
template <typename Char>
class DescriptorWalker {
public:
    explicit DescriptorWalker(const Char* descriptor) : p_(descriptor) {
        if (p_ && *p_ == Char('(')) ++p_;
    }
    bool Next() {
        if (!p_ || !*p_ || *p_ == Char(')')) return false;
        start_ = p_;
        while (*p_ == Char('[')) ++p_;
        if (*p_ == Char('L')) {
            while (*p_ && *p_ != Char(';')) ++p_;
            if (!*p_) return Fail();
        } else if (!IsParameterLetter(int(*p_))) {
            return Fail();  // void, or no type at all
        }
        ++p_;
        return true;
    }
    std::basic_string_view<Char> Type() const { return {start_, size_t(p_ - start_)}; }
    bool Bad() const { return bad_; }
    // What follows the parameter list: the return type's descriptor.
    const Char* Rest() const { return p_; }

private:
    bool Fail() {
        bad_ = true;
        p_ = nullptr;
        return false;
    }
    const Char* p_;
    const Char* start_ = nullptr;
    bool bad_ = false;
};

// The number of parameters of a method descriptor; -1 when it is malformed.
template <typename Char>
int CountParameters(const Char* descriptor) {
    int n = 0;
    DescriptorWalker<Char> w(descriptor);
    while (w.Next()) ++n;
    return w.Bad() ? -1 : n;
}

// The JNI descriptor of a type named as Class.getName() names it ("int",
// "java.lang.String", "[I", "[Ljava.lang.String;", "java.util.Map$Entry"),
// with "..." after a variable-arity parameter's component type; the words
// "class " and "interface " in front (Class.toString()) are accepted. The
// result kind (0 for reference types) in *kind. Empty when the name is empty.
std::string TypeDescriptor(std::string_view name, int32_t* kind = nullptr, bool* varargs = nullptr);

// The JNI descriptor of a method text ("public int a.B.f(int,[I,java.lang.Object...)")
// and return type name; returns the result kind (0 for reference types), or
// -1 when the text has no parameter list or a type cannot be read. A
// variable-arity method says so in *varargs.
int32_t ComposeMethodSignature(std::string_view text, std::string_view returnType, std::string* out,
                               bool* varargs = nullptr);

// A type descriptor as Java writes the type ("I" is "int", "[Ljava/lang/String;"
// is "java.lang.String[]"), read from descriptor[*i] on; *i ends after it.
// "?" for what is no type.
std::string JavaTypeName(std::string_view descriptor, size_t* i);

// A method descriptor as "(int, java.lang.String): boolean"; "" when it is
// no method descriptor.
std::string DescribeMethodDescriptor(std::string_view descriptor);

// A field's type descriptor as Java writes the type; "" when it is none.
std::string DescribeFieldDescriptor(std::string_view descriptor);

// The JNI field descriptor of a field declaration (the type is the word
// between its last two blanks) and its kind (0 for reference types; a
// declaration without two blanks gives an empty type and 0).
int32_t ParseFieldType(std::string_view text, std::string* typeText);

}  // namespace sorrel
