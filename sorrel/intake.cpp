// Class description intake: the natives through which LBridge reports an
// object's constructors, methods and fields, turned into method and field
// tables with JNI descriptors and result kinds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parts.h"
#include "natives.h"
#include "intake.h"
#include "jtypes.h"
#include "by_number.h"
#include "holm/host/wtext.h"

namespace sorrel {

namespace {

constexpr int kFixedMethods = 4;
constexpr int kEventMethods = 50;
constexpr int kExtraFields = 11;  // the three fixed fields and eight spare

void* Alloc(_hobject* owner, size_t n) {
    hVM* vm = g_java.hostVM;
    void* p = vm ? vm->table->Alloc(vm, owner, n) : nullptr;
    if (p) std::memset(p, 0, n);
    return p;
}

// A Java string as UTF-8, or empty.
std::string Utf(JNIEnv* env, jstring s) {
    if (!s) return {};
    const char* c = env->GetStringUTFChars(s, nullptr);
    if (!c) {
        DropException(env);
        return {};
    }
    std::string out(c);
    env->ReleaseStringUTFChars(s, c);
    return out;
}

// A wide copy of a text in a block of `bytes` owned by the object; null when
// the text does not fit (the entry is then refused).
wchar16* OwnedText(_hobject* owner, const std::string& text, size_t bytes) {
    std::u16string w = holm::wtext::FromUtf8(text);
    if ((w.size() + 1) * sizeof(wchar16) > bytes) return nullptr;
    auto* p = static_cast<wchar16*>(Alloc(owner, bytes));
    if (p) std::memcpy(p, w.c_str(), (w.size() + 1) * sizeof(wchar16));
    return p;
}

// Per-member data kept in the record's plug-in slot; for methods, with the
// narrow name and descriptor that every call uses.
JavaMemberInfo* NewInfo(_hobject* owner, bool isStatic, const std::string& name = {},
                        const std::string& descriptor = {}, bool varargs = false) {
    const size_t bytes = sizeof(JavaMemberInfo) + name.size() + 1 + descriptor.size() + 1;
    auto* info = static_cast<JavaMemberInfo*>(Alloc(owner, bytes));
    if (!info) return nullptr;
    info->isStatic = isStatic;
    info->varargs = varargs;
    char* text = reinterpret_cast<char*>(info + 1);
    std::memcpy(text, name.c_str(), name.size() + 1);
    info->name = text;
    text += name.size() + 1;
    std::memcpy(text, descriptor.c_str(), descriptor.size() + 1);
    info->descriptor = text;
    const size_t close = descriptor.rfind(')');
    const char r = close != std::string::npos && close + 1 < descriptor.size() ? descriptor[close + 1] : 'V';
    info->result = r == '[' ? 'L' : r;
    info->setVisible = name == "setVisible";
    // A call makes at most one local reference per reference parameter and
    // one for its result, and gives them back itself; only a call with more
    // than the sixteen a thread is sure to hold gets a frame of its own.
    int references = 0;
    for (DescriptorWalker<char> w(descriptor.c_str()); w.Next();)
        if (w.Type()[0] == 'L' || w.Type()[0] == '[') ++references;
    info->needsFrame = references > 12;
    return info;
}

// Whether a member's text ("public static final int a.B.X", "public int
// a.B.f(int)") has a modifier. Modifiers come first and are separated by
// blanks.
bool HasModifier(const std::string& text, const std::string& modifier) {
    const std::string head = text.substr(0, text.find('('));
    return head.rfind(modifier + " ", 0) == 0 || head.find(" " + modifier + " ") != std::string::npos;
}

bool IsStaticText(const std::string& text) { return HasModifier(text, "static"); }

// Whether a method's text names the peer as the class that declares it
// ("public static java.lang.Object LBridge.callStatic(...)").
bool DeclaredByPeer(const std::string& text) {
    const size_t paren = text.find('(');
    if (paren == std::string::npos) return false;
    const size_t blank = text.rfind(' ', paren);
    const size_t start = blank == std::string::npos ? 0 : blank + 1;
    const size_t dot = text.rfind('.', paren);
    return dot != std::string::npos && dot > start && text.compare(start, dot - start, "LBridge") == 0;
}

void RegisterMethodRecord(_hobject* self, const wchar16* name, const wchar16* descriptor, void* code,
                          int32_t kind, JavaMemberInfo* info) {
    auto* t = self->methods;
    hMethod* rec = t->at(t->count);
    g_java.factory->table->RegisterMethod(g_java.factory, nullptr, self, rec, kNativeMethodKind, code, name,
                                          descriptor, HVK_VOID, 0);
    rec->resultKind = kind;
    rec->pluginData = info;
    ++t->count;
}

}  // namespace

// ---------------------------------------------------------------------------
// The natives.


void JNICALL SetMethodCount(JNIEnv*, jclass, jptr obj, jint n) {
    _hobject* self = LiveRecordAt(obj);
    if (!self || n < 0 || n > 60000) return;
    size_t bytes = _hobject::dynamic_functions_t::BytesFor(n + kFixedMethods + kEventMethods);
    auto* t = static_cast<_hobject::dynamic_functions_t*>(Alloc(self, bytes));
    if (!t) return;
    self->methods = t;
    AsJava(self)->methodCapacity = uint16_t(n + kFixedMethods + kEventMethods);
}

void JNICALL SetDataCount(JNIEnv*, jclass, jptr obj, jint m) {
    _hobject* self = LiveRecordAt(obj);
    if (!self || m < 0 || m > 60000) return;
    auto* t = static_cast<_hobject::Data*>(Alloc(self, _hobject::Data::BytesFor(m + kExtraFields)));
    if (!t) return;
    self->fields = t;
    AsJava(self)->fieldCapacity = uint16_t(m + kExtraFields);
}

// Room for one more method record, keeping the event records free.
bool MethodRoom(_hobject* self) {
    return self->methods && self->methods->count < AsJava(self)->methodCapacity - kEventMethods;
}

void JNICALL GetAllMethod(JNIEnv* env, jclass, jptr obj, jstring name, jstring text, jstring returnType) {
    _hobject* self = LiveRecordAt(obj);
    if (!self || !MethodRoom(self)) return;
    std::string t = Utf(env, text);
    std::string descriptor;
    bool varargs = false;
    int32_t kind = ComposeMethodSignature(t, Utf(env, returnType), &descriptor, &varargs);
    if (kind < 0) return;
    const std::string narrowName = Utf(env, name);
    wchar16* wname = OwnedText(self, narrowName, 256);
    wchar16* wdesc = OwnedText(self, descriptor, 800);
    if (!wname || !wdesc || descriptor.size() >= 512) return;  // beyond the buffers: the method is left out
    JavaMemberInfo* info = NewInfo(self, IsStaticText(t), narrowName, descriptor, varargs);
    if (info) info->peer = DeclaredByPeer(t);
    RegisterMethodRecord(self, wname, wdesc, reinterpret_cast<void*>(CallJavaMethod), kind ? kind : HVK_OBJECT, info);
}

void JNICALL SetAllConstructor(JNIEnv* env, jclass, jptr obj, jstring text) {
    _hobject* self = LiveRecordAt(obj);
    if (!self || !MethodRoom(self)) return;
    std::string descriptor;
    bool varargs = false;
    if (ComposeMethodSignature(Utf(env, text), "void", &descriptor, &varargs) < 0) return;
    wchar16* wdesc = OwnedText(self, descriptor, 512);
    if (!wdesc) return;
    RegisterMethodRecord(self, u"_Constructor", wdesc, reinterpret_cast<void*>(Constructor), HVK_VOID,
                         NewInfo(self, false, "<init>", descriptor, varargs));
}

void JNICALL SetAllData(JNIEnv* env, jclass, jptr obj, jstring name, jstring text) {
    _hobject* self = LiveRecordAt(obj);
    if (!self || !self->fields || !self->methods || self->methods->count < kFixedMethods) return;
    if (self->fields->count >= AsJava(self)->fieldCapacity - 3) return;  // the fixed fields keep their room
    std::string t = Utf(env, text);
    std::string typeText;
    int32_t kind = ParseFieldType(t, &typeText);
    wchar16* wname = OwnedText(self, Utf(env, name), 256);
    wchar16* wtype = OwnedText(self, typeText, 512);
    if (!wname || !wtype) return;
    hField* rec = self->fields->at(self->fields->count);
    g_java.factory->table->RegisterField(g_java.factory, self, rec, self->methods->at(2), self->methods->at(3),
                                         wname, wtype, kind ? kind : HVK_OBJECT);
    auto* info = NewInfo(self, IsStaticText(t + "("));
    if (info) info->isFinal = HasModifier(t + "(", "final");
    rec->pluginData = info;
    ++self->fields->count;
}



// ---------------------------------------------------------------------------
// Kept descriptions. Describing an object through the peer costs a JNI call
// per member and several blocks per record; the members of a class never
// change, so what the first object of a class got is kept (texts and member
// data copied out of that object, for the life of the process) and every
// later object of the class is given the same records directly. The member
// data is shared: its cached JNI ids belong to the class.

namespace {

struct KeptMethod {
    const wchar16* name;
    const wchar16* signature;
    void* code;
    int32_t resultKind;
    JavaMemberInfo* info;
};
struct KeptField {
    const wchar16* name;
    const wchar16* typeText;
    int32_t kind;
    JavaMemberInfo* info;
};
struct KeptClass {
    uint16_t methodCapacity = 0;
    uint16_t fieldCapacity = 0;
    std::vector<KeptMethod> methods;
    std::vector<KeptField> fields;
    // The method records as registering them gives them (they hold nothing
    // of the object): later objects get a copy.
    std::vector<hMethod> records;
    // Where each name's records are among them, in order.
    std::unordered_map<std::u16string_view, std::vector<int>> byName;
    // Whether the peer attaches listeners to objects of the class: -1 not
    // known yet, 0 no, 1 yes (it decides by class alone).
    mutable std::atomic<int> events{-1};
    // Tables of ended objects of a class without listeners, filled and ready
    // for the next object (see TakePooledTables).
    struct Tables {
        _hobject::dynamic_functions_t* methods;
        _hobject::Data* fields;
    };
    mutable std::mutex poolMutex;
    mutable std::vector<Tables> pool;
};

// Tables kept per class for objects to come, and for all classes together;
// beyond these they are freed.
constexpr size_t kPooledTables = 64;
constexpr int kPooledTablesTotal = 1024;
std::atomic<int> g_pooledTables{0};

std::mutex g_keptMutex;  // for making entries; reading takes no lock

ByNumber<KeptClass*>& g_kept = *new ByNumber<KeptClass*>();
// Class references, kept for the process (records of wrapped objects share them).
ByNumber<jclass>& g_classRefs = *new ByNumber<jclass>();
std::deque<std::u16string>& g_keptTexts = *new std::deque<std::u16string>();

const KeptClass* FindKept(int classId) { return g_kept.Find(classId); }

// A process-lifetime copy of a text; g_keptMutex held.
const wchar16* KeepText(const wchar16* text) {
    if (!text) return nullptr;
    g_keptTexts.emplace_back(text);
    return g_keptTexts.back().c_str();
}

JavaMemberInfo* KeepInfo(const JavaMemberInfo* from) {
    if (!from) return nullptr;
    const size_t nameLength = from->name ? std::strlen(from->name) : 0;
    const size_t descriptorLength = from->descriptor ? std::strlen(from->descriptor) : 0;
    auto* info = static_cast<JavaMemberInfo*>(std::calloc(1, sizeof(JavaMemberInfo) + nameLength + descriptorLength + 2));
    if (!info) return nullptr;
    info->isStatic = from->isStatic;
    info->isFinal = from->isFinal;
    info->peer = from->peer;
    info->varargs = from->varargs;
    info->result = from->result;
    info->setVisible = from->setVisible;
    info->needsFrame = from->needsFrame;
    info->method = __atomic_load_n(&from->method, __ATOMIC_ACQUIRE);
    info->field = __atomic_load_n(&from->field, __ATOMIC_ACQUIRE);
    char* text = reinterpret_cast<char*>(info + 1);
    if (nameLength) std::memcpy(text, from->name, nameLength);
    info->name = text;
    text += nameLength + 1;
    if (descriptorLength) std::memcpy(text, from->descriptor, descriptorLength);
    info->descriptor = text;
    return info;
}

// An object whose members are a kept class's records in order (right after
// the fixed methods) says so in its _Create record's plug-in slot, which
// nothing else uses; ResolveMethod then looks names up instead of scanning.
void TagKept(_hobject* self, const KeptClass* kept) {
    auto* t = self->methods;
    if (t->count >= kFixedMethods && t->at(0)->code == reinterpret_cast<void*>(Create) &&
        t->count - kFixedMethods >= int(kept->records.size()))
        t->at(0)->pluginData = const_cast<KeptClass*>(kept);
}

const KeptClass* TaggedKept(_hobject* obj) {
    auto* t = obj ? obj->methods : nullptr;
    if (!t || t->count < kFixedMethods || t->at(0)->code != reinterpret_cast<void*>(Create)) return nullptr;
    return static_cast<const KeptClass*>(t->at(0)->pluginData);
}

}  // namespace

int KeptCandidates(_hobject* obj, const wchar16* name, hMethod** found, int capacity) {
    const KeptClass* kept = TaggedKept(obj);
    if (!kept) return -1;
    auto* t = obj->methods;
    const int members = int(kept->records.size());
    if (t->count < kFixedMethods + members) return -1;
    int n = 0;
    auto take = [&](hMethod* m) {
        if (!m->name || !holm::wtext::Equal(m->name, name)) return;
        if (n < capacity) found[n] = m;
        ++n;
    };
    for (int i = 0; i < kFixedMethods; ++i) take(t->at(i));
    auto it = kept->byName.find(std::u16string_view(name));
    if (it != kept->byName.end())
        for (int i : it->second) take(t->at(kFixedMethods + i));
    // After the members: either the blank records kept for listener methods
    // (until the constructor gives them back; the class object keeps them)
    // or the listener methods themselves.
    const int tail = kFixedMethods + members;
    if (tail < t->count && t->at(tail)->name)
        for (int i = tail; i < t->count; ++i) take(t->at(i));
    return n;
}

jclass ClassRefOfId(JNIEnv* env, int classId, jclass cls) {
    if (!ByNumber<jclass>::InRange(classId) || !cls) return nullptr;
    if (jclass known = g_classRefs.Find(classId)) return known;
    auto* global = static_cast<jclass>(env->NewGlobalRef(cls));
    if (!global) return nullptr;
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (jclass known = g_classRefs.Find(classId)) {  // made meanwhile
        env->DeleteGlobalRef(global);
        return known;
    }
    g_classRefs.Store(classId, global);
    return global;
}

int KeptShared(_hobject* obj, const void** kept) {
    const KeptClass* k = TaggedKept(obj);
    const int shared = k ? kFixedMethods + int(k->records.size()) : -1;
    if (!k || obj->methods->count < shared) return -1;
    *kept = k;
    return shared;
}


bool HasKept(int classId) { return FindKept(classId) != nullptr; }

int KeptEvents(_hobject* obj) {
    const KeptClass* kept = TaggedKept(obj);
    return kept ? kept->events.load(std::memory_order_acquire) : -1;
}

void NoteKeptEvents(_hobject* obj, bool has) {
    if (const KeptClass* kept = TaggedKept(obj)) kept->events.store(has ? 1 : 0, std::memory_order_release);
}

namespace {

// The tables an ended object of the class left, as that object's _Create
// made them: the fixed methods and the members in place, the fields with
// their strings let go (but the class name's, which the caller checks).
// False when none waits.
bool TakePooledTables(_hobject* self, const KeptClass* kept) {
    KeptClass::Tables tables;
    {
        std::lock_guard<std::mutex> lock(kept->poolMutex);
        if (kept->pool.empty()) return false;
        tables = kept->pool.back();
        kept->pool.pop_back();
    }
    g_pooledTables.fetch_sub(1, std::memory_order_relaxed);
    self->methods = tables.methods;
    self->fields = tables.fields;
    AsJava(self)->methodCapacity = uint16_t(kFixedMethods + kept->records.size());
    AsJava(self)->fieldCapacity = kept->fieldCapacity;
    AsJava(self)->flags |= kObjectPooledTables;
    return true;
}

}  // namespace

int DescribeFromKept(_hobject* self, int classId) {
    const KeptClass* kept = FindKept(classId);
    if (!kept || !self) return kNotKept;
    using Table = _hobject::dynamic_functions_t;
    hVM* vm = g_java.hostVM;
    // Objects of a class the peer gives no listeners need no room for
    // listener methods, and their tables go to the class's pool when they end
    // (so they are the process's blocks, not the object's).
    int capacity = kept->methodCapacity;
    const bool poolable = kept->events.load(std::memory_order_acquire) == 0 && capacity - kEventMethods >= kFixedMethods &&
                          capacity - kEventMethods == kFixedMethods + int(kept->records.size());
    if (poolable) {
        if (TakePooledTables(self, kept)) return kReusedTables;
        capacity -= kEventMethods;
    }
    _hobject* owner = poolable ? nullptr : self;
    const size_t bytes = Table::BytesFor(capacity);
    auto* methods = static_cast<Table*>(vm ? vm->table->Alloc(vm, owner, bytes) : nullptr);
    auto* fields = static_cast<_hobject::Data*>(Alloc(owner, _hobject::Data::BytesFor(kept->fieldCapacity)));
    if (!methods || !fields) {
        if (vm) vm->table->Free(vm, owner, methods);
        if (vm) vm->table->Free(vm, owner, fields);
        return kNotKept;
    }
    // Cleared except where AddKeptMembers copies the member records: after
    // the fixed methods, which the records fill (they fit the first object).
    const int members = int(kept->records.size());
    const size_t copied = Table::BytesFor(kFixedMethods + members);
    if (kFixedMethods + members <= capacity) {
        std::memset(methods, 0, Table::BytesFor(kFixedMethods));
        std::memset(reinterpret_cast<char*>(methods) + copied, 0, bytes - copied);
    } else {
        std::memset(methods, 0, bytes);
    }
    self->methods = methods;
    self->fields = fields;
    AsJava(self)->methodCapacity = uint16_t(capacity);
    AsJava(self)->fieldCapacity = kept->fieldCapacity;
    if (poolable) AsJava(self)->flags |= kObjectPooledTables;
    return kFreshTables;
}

void ResetPooledFields(_hobject* self) {
    const KeptClass* kept = TaggedKept(self);
    auto* ft = self->fields;
    if (!kept || !ft) return;
    const int n = std::min(int(kept->fields.size()), ft->count);
    for (int i = 0; i < n; ++i) {
        hValue& v = ft->at(i)->value;
        v.kind = kept->fields[size_t(i)].kind;
        std::memset(v.data, 0, sizeof v.data);
        v.object = nullptr;
    }
}

bool GiveTables(_hobject* self) {
    const KeptClass* kept = TaggedKept(self);
    auto* ft = self->fields;
    auto* mt = self->methods;
    // Only tables in the shape TakePooledTables hands out: the members and
    // the three fixed fields after the class's fields.
    const int fixedFields = int(kept ? kept->fields.size() : 0);
    if (!kept || !ft || !mt || !(AsJava(self)->flags & kObjectPooledTables) ||
        mt->count != kFixedMethods + int(kept->records.size()) || ft->count != fixedFields + 3)
        return false;
    // Strings the field values hold go, but the class name's, which the next
    // object of the class most likely has too.
    FreeFieldStrings(self, fixedFields);
    if (g_pooledTables.fetch_add(1, std::memory_order_relaxed) < kPooledTablesTotal) {
        std::lock_guard<std::mutex> lock(kept->poolMutex);
        if (kept->pool.size() < kPooledTables) {
            kept->pool.push_back({mt, ft});
            return true;
        }
    }
    g_pooledTables.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void AddKeptMembers(_hobject* self, int classId) {
    const KeptClass* kept = FindKept(classId);
    if (!kept || !self || !self->methods || !self->fields) return;
    auto* t = self->methods;
    // The members fit the first object's table, which had room for them and
    // the listener methods; this one has room for them at least.
    const int room = AsJava(self)->methodCapacity - t->count;
    const int n = std::min(room, int(kept->records.size()));
    if (n > 0) {
        std::memcpy(static_cast<void*>(t->at(t->count)), kept->records.data(), size_t(n) * sizeof(hMethod));
        t->count += n;
    }
    // DescribeFromKept left the member records uncleared: whatever was not
    // copied over (a table that was already filled further) is cleared now.
    const int end = std::min(kFixedMethods + int(kept->records.size()), int(AsJava(self)->methodCapacity));
    for (int i = t->count; i < end; ++i) std::memset(static_cast<void*>(t->at(i)), 0, sizeof(hMethod));
    TagKept(self, kept);
    for (const KeptField& f : kept->fields) {
        if (self->fields->count >= AsJava(self)->fieldCapacity - 3) break;
        hField* rec = self->fields->at(self->fields->count);
        g_java.factory->table->RegisterField(g_java.factory, self, rec, self->methods->at(2), self->methods->at(3),
                                             f.name, f.typeText, f.kind);
        rec->pluginData = f.info;
        ++self->fields->count;
    }
}

void KeepDescription(_hobject* self, int classId) {
    if (!ByNumber<KeptClass*>::InRange(classId) || !self || !self->methods || !self->fields) return;
    if (FindKept(classId)) return;
    auto kept = std::make_unique<KeptClass>();
    std::lock_guard<std::mutex> lock(g_keptMutex);
    if (FindKept(classId)) return;  // kept meanwhile
    kept->methodCapacity = AsJava(self)->methodCapacity;
    kept->fieldCapacity = AsJava(self)->fieldCapacity;
    auto* t = self->methods;
    for (int i = kFixedMethods; i < t->count; ++i) {
        hMethod* m = t->at(i);
        kept->methods.push_back({KeepText(m->name), KeepText(m->signature), m->code, m->resultKind,
                                 KeepInfo(static_cast<JavaMemberInfo*>(m->pluginData))});
    }
    kept->records.resize(kept->methods.size());
    for (size_t i = 0; i < kept->methods.size(); ++i) {
        const KeptMethod& m = kept->methods[i];
        hMethod* rec = &kept->records[i];
        std::memset(static_cast<void*>(rec), 0, sizeof *rec);
        g_java.factory->table->RegisterMethod(g_java.factory, nullptr, self, rec, kNativeMethodKind, m.code, m.name,
                                              m.signature, HVK_VOID, 0);
        rec->resultKind = m.resultKind;
        rec->pluginData = m.info;
        if (m.name) kept->byName[std::u16string_view(m.name)].push_back(int(i));
    }
    for (int i = 0; i < self->fields->count; ++i) {
        hField* f = self->fields->at(i);
        kept->fields.push_back(
            {KeepText(f->name), KeepText(f->typeText), f->value.kind, KeepInfo(static_cast<JavaMemberInfo*>(f->pluginData))});
    }
    TagKept(self, kept.get());
    g_kept.Store(classId, kept.release());
}


}  // namespace sorrel
