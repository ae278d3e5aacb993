// JNI descriptors from the member texts the peer sends, and the walker the
// argument conversion and overload choice share.
#include <gtest/gtest.h>

#include <string>

#include "jtypes.h"

namespace {

using sorrel::ComposeMethodSignature;
using sorrel::CountParameters;
using sorrel::ParseFieldType;

TEST(Descriptors, MethodTextsGiveExactDescriptorsAndKinds) {
    struct Case {
        const char* text;
        const char* returnType;
        const char* descriptor;
        int32_t kind;
        bool varargs;
    } const cases[] = {
        {"public void a.B.c(int,int)", "void", "(II)V", HVK_VOID, false},
        {"public int a.B.f(int,java.lang.String)", "int", "(ILjava/lang/String;)I", HVK_INT, false},
        {"public boolean a.B.g(java.lang.String,int)", "boolean", "(Ljava/lang/String;I)Z", HVK_UINT, false},
        {"public java.lang.String a.B.s()", "java.lang.String", "()Ljava/lang/String;", 0, false},
        // Interfaces and classes whose names begin with a primitive keyword.
        {"public java.util.Iterator java.util.ArrayList.iterator()", "java.util.Iterator", "()Ljava/util/Iterator;", 0, false},
        {"public java.util.List java.util.ArrayList.subList(int,int)", "java.util.List", "(II)Ljava/util/List;", 0, false},
        {"public void a.B.take(integration.Point,bytes.Buffer,longs.L)", "void",
         "(Lintegration/Point;Lbytes/Buffer;Llongs/L;)V", HVK_VOID, false},
        {"public interface a.B.i()", "interface java.util.Iterator", "()Ljava/util/Iterator;", 0, false},
        {"public a.B.c()", "class java.lang.String", "()Ljava/lang/String;", 0, false},
        // Arrays, nested classes, short and char.
        {"public int a.B.sum([I,[[D,[Ljava.lang.String;)", "[I", "([I[[D[Ljava/lang/String;)[I", 0, false},
        {"public java.util.Set java.util.HashMap.entrySet()", "java.util.Set", "()Ljava/util/Set;", 0, false},
        {"public void a.B.put(java.util.Map$Entry)", "java.util.Map$Entry", "(Ljava/util/Map$Entry;)Ljava/util/Map$Entry;", 0,
         false},
        {"public java.nio.ByteBuffer java.nio.ByteBuffer.putShort(short)", "java.nio.ByteBuffer",
         "(S)Ljava/nio/ByteBuffer;", 0, false},
        {"public char a.B.at(char,short,byte,long,float,double,boolean)", "char", "(CSBJFDZ)C", HVK_WCHAR, false},
        {"public short a.B.sh()", "short", "()S", HVK_SHORT, false},
        // Variable arity: the component type followed by "...".
        {"public static java.lang.String java.lang.String.format(java.lang.String,java.lang.Object...)",
         "java.lang.String", "(Ljava/lang/String;[Ljava/lang/Object;)Ljava/lang/String;", 0, true},
        {"public static int a.B.max(int...)", "int", "([I)I", HVK_INT, true},
        {"public a.B(java.lang.String,[I...)", "void", "(Ljava/lang/String;[[I)V", HVK_VOID, true},
    };
    for (const Case& c : cases) {
        std::string out;
        // The flag starts as the opposite of the expected value, so the check below shows
        // ComposeMethodSignature wrote it rather than leaving it as it was.
        bool varargs = !c.varargs;
        EXPECT_EQ(ComposeMethodSignature(c.text, c.returnType, &out, &varargs), c.kind) << c.text;
        EXPECT_EQ(out, c.descriptor) << c.text;
        EXPECT_EQ(varargs, c.varargs) << c.text;
    }
}

// Each text breaks one rule: no parameter list, an unclosed list, an empty parameter, void as a
// parameter, and "..." on a parameter that is not last. Each is answered with -1.
TEST(Descriptors, MalformedTextsAreRefused) {
    for (const char* text : {"public int a.B.f", "public int a.B.f(int", "public void a.B.f(int,,int)",
                             "public void a.B.f(void)", "public void a.B.f(int...,int)"}) {
        // The output starts non-empty, so the check below shows a refused text also clears what
        // the caller passed in.
        std::string out = "x";
        EXPECT_EQ(ComposeMethodSignature(text, "int", &out), -1) << text;
        EXPECT_EQ(out, "") << text;
    }
    // A well-formed text with an empty return-type text is refused as well.
    std::string out;
    EXPECT_EQ(ComposeMethodSignature("public a.B.f()", "", &out), -1);
}

// ParseFieldType matches whole words, so a package such as integration is not taken for int. A
// String field gives HVK_WSTRING, although a String method return gives 0. A text without a
// leading modifier ("int a.B.x") yields "" and 0.
TEST(Descriptors, FieldTypesAreWholeWords) {
    struct Case {
        const char* text;
        const char* type;
        int32_t kind;
    } const cases[] = {
        {"public int a.B.x", "I", HVK_INT},
        {"public static final java.lang.String a.B.S", "Ljava/lang/String;", HVK_WSTRING},
        {"public double a.B.d", "D", HVK_DOUBLE},
        {"public java.awt.Color a.B.c", "Ljava/awt/Color;", 0},
        {"public short a.B.s", "S", HVK_SHORT},
        {"public char a.B.c", "C", HVK_WCHAR},
        {"public integration.Point a.B.p", "Lintegration/Point;", 0},
        {"public [I a.B.values", "[I", 0},
        {"public [Ljava.lang.String; a.B.names", "[Ljava/lang/String;", 0},
        {"public java.util.Map$Entry a.B.e", "Ljava/util/Map$Entry;", 0},
        {"int a.B.x", "", 0},
    };
    for (const Case& c : cases) {
        // The type starts as "x", so every case, including the refused one, shows the function
        // overwrote it.
        std::string type = "x";
        EXPECT_EQ(ParseFieldType(c.text, &type), c.kind) << c.text;
        EXPECT_EQ(type, c.type) << c.text;
    }
}

// Each array prefix belongs to the element that follows it, so "([I[[Ljava/lang/String;J)V" counts
// 3. An unterminated class name, an unknown letter such as Q, or V as a parameter gives -1.
TEST(Descriptors, TheWalkerCountsEveryParameter) {
    struct Case {
        const char* descriptor;
        int count;
    } const cases[] = {
        {"()V", 0},
        {"(Ljava/lang/Integer;)V", 1},
        {"(CS)V", 2},
        {"([I[[Ljava/lang/String;J)V", 3},
        {"(ZBCSIJFD)V", 8},
        {"(Ljava/lang/String", -1},  // unterminated
        {"(Q)V", -1},
        {"(V)V", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(CountParameters(c.descriptor), c.count) << c.descriptor;
    // The same walker also takes UTF-16 text, and here it counts S, [C and the nested class as
    // three parameters.
    EXPECT_EQ(CountParameters(u"(S[CLjava/util/Map$Entry;)I"), 3);
}

// Help texts: descriptors as Java writes the types.
TEST(Descriptors, HelpTextsWriteTypesAsJavaDoes) {
    // Each descriptor is described both ways. The form it does not have describes as "", and so do
    // an empty text and a plain name such as "int". An unknown letter inside a method descriptor
    // shows as "?".
    struct Case {
        const char* descriptor;
        const char* method;  // as a method descriptor
        const char* field;   // as a field's type
    };
    const Case cases[] = {
        {"()V", "(): void", ""},
        {"(I[Ljava/lang/String;)Z", "(int, java.lang.String[]): boolean", ""},
        {"([[DLjava/util/Map$Entry;)J", "(double[][], java.util.Map$Entry): long", ""},
        {"I", "", "int"},
        {"[Ljava/lang/Object;", "", "java.lang.Object[]"},
        {"Ljava/lang/String;", "", "java.lang.String"},
        {"", "", ""},
        {"int", "", ""},  // a name, not a descriptor
        {"(Q)V", "(?): void", ""},
    };
    // The trace names the descriptor, because one case runs two checks and a failure must say
    // which input it came from.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        EXPECT_EQ(sorrel::DescribeMethodDescriptor(c.descriptor), c.method);
        EXPECT_EQ(sorrel::DescribeFieldDescriptor(c.descriptor), c.field);
    }
}

}  // namespace
