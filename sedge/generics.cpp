// Generic methods and script functions among a name's overloads. A generic
// method's record is scored as the method its arguments make (the type
// arguments C# infers, which teasel works out), so that it competes with
// the other overloads as C# lets it (and loses a tie to a method that is
// not generic); a name with its type arguments ("Cast<System.Int32>",
// "ToDictionary<string,int>") makes a record of its own for each generic
// method of that name that takes them. A script function fits a delegate
// type best when it declares as many parameters as the delegate has, as a
// C# lambda's parameters choose between Where(source, x => ...) and
// Where(source, (x, i) => ...).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "holm/host/host_extension.h"
#include "holm/host/wtext.h"
#include "sedge.h"

namespace sedge {

namespace {

// Records of generic methods made with named type arguments, one per
// method and text of type arguments, kept for the process (as the member
// infos they are made of are).
struct Made {
    hMethod record{};
    std::u16string name, signature;
};
std::mutex g_madeMutex;
std::map<std::pair<const void*, std::u16string>, std::unique_ptr<Made>>& MadeRecords() {
    static auto* made = new std::map<std::pair<const void*, std::u16string>, std::unique_ptr<Made>>();
    return *made;
}

LookupMethodFn g_hostLookup = nullptr;

// The records a ResolveMethod may give that are no records of an object's
// table: made ones.
bool InTable(_hobject* self, const hMethod* m) {
    auto* t = self->methods;
    if (!t || t->count <= 0) return false;
    const hMethod* first = t->at(0);
    const hMethod* end = t->at(t->count);
    const std::less<const hMethod*> before;
    return !before(m, first) && before(m, end);
}

// The number of texts separated by commas outside brackets.
int CountTypeNames(std::u16string_view s) {
    int n = 1, depth = 0;
    for (char16_t c : s) {
        if (c == u'[' || c == u'<') ++depth;
        else if ((c == u']' || c == u'>') && depth > 0) --depth;
        else if (c == u',' && depth == 0) ++n;
    }
    return n;
}

}  // namespace

int GenericArity(const wchar16* name, const wchar16* text) {
    if (!name || !text || !*name) return 0;
    const std::u16string_view s(text);
    const std::u16string needle = u" " + std::u16string(name) + u"[";
    const size_t at = s.find(needle);
    if (at == std::u16string_view::npos) return 0;
    const size_t open = at + needle.size();
    int depth = 0;
    for (size_t i = open; i < s.size(); ++i) {
        if (s[i] == u'[') ++depth;
        else if (s[i] == u']' && depth-- == 0) return CountTypeNames(s.substr(open, i - open));
    }
    return 0;
}

GenericCall::GenericCall(_hobject* obj, const wchar16* name, hAutoArg* args) : obj_(obj), args_(args), name_(name) {
    const std::u16string_view s(name ? name : u"");
    const size_t open = s.find(u'<');
    if (open == std::u16string_view::npos || open == 0 || s.size() < open + 3 || s.back() != u'>') return;
    base_.assign(s.substr(0, open));
    typeArguments_.assign(s.substr(open + 1, s.size() - open - 2));
    count_ = CountTypeNames(typeArguments_);
    name_ = base_.c_str();
}

int GenericCall::Arity(int index) {
    if (!room_) room_ = RoomOf(obj_);
    return room_->Generic(index);
}

bool GenericCall::Make(hMethod* m, int index, Candidate* out) {
    const int arity = Arity(index);
    if (!Named()) {
        out->record = m;
        out->generic = arity > 0;
        if (arity == 0) {
            out->signature = m->signature;
            return true;
        }
        // The method its arguments make; none: not a candidate (its own
        // call says why, should nothing else fit).
        LWideString params;
        if (!CMType::_InferredParameters(static_cast<CMObject*>(m->pluginData), args_, &params)) return false;
        signature_.assign(params.buffer ? params.buffer : u"", size_t(params.buffer ? params.length : 0));
        out->signature = signature_.c_str();
        return true;
    }
    if (arity != count_) {
        if (arity > 0) otherArity_ = arity;
        return false;
    }
    out->record = MadeRecord(m);
    out->generic = true;
    out->signature = out->record ? out->record->signature : nullptr;
    return out->record != nullptr;
}

hMethod* GenericCall::MadeRecord(hMethod* open) {
    const auto key = std::make_pair(static_cast<const void*>(open->pluginData), typeArguments_);
    {
        std::lock_guard<std::mutex> lock(g_madeMutex);
        auto& made = MadeRecords();
        if (auto it = made.find(key); it != made.end()) return &it->second->record;
    }
    LWideString params;
    bool returns = false;
    CMObject* info = CMType::_MakeGenericMethod(static_cast<CMObject*>(open->pluginData), typeArguments_.c_str(),
                                                &params, &returns);
    if (!info) {
        const std::string why = holm::host::TakeError();
        if (refusal_.empty()) refusal_ = why;
        return nullptr;
    }
    auto made = std::make_unique<Made>();
    made->name = std::u16string(base_) + u'<' + typeArguments_ + u'>';
    made->signature.assign(params.buffer ? params.buffer : u"", size_t(params.buffer ? params.length : 0));
    hFactory* fac = g_state.factory;
    fac->table->RegisterMethod(fac, nullptr, nullptr, &made->record, open->kind, open->code, made->name.c_str(),
                               made->signature.c_str(), returns ? HVK_OBJECT : HVK_VOID, 0);
    made->record.pluginData = info;
    made->record.receiver = nullptr;
    made->record.field = nullptr;
    std::lock_guard<std::mutex> lock(g_madeMutex);
    auto& slot = MadeRecords()[key];
    if (slot) {  // made meanwhile on another thread: that one serves
        delete info;
        return &slot->record;
    }
    slot = std::move(made);
    return &slot->record;
}

hMethod* GenericCall::Refuse() {
    std::string why = refusal_;
    auto arguments = [](int n) { return std::to_string(n) + (n == 1 ? " type argument" : " type arguments"); };
    if (why.empty() && otherArity_ > 0)
        why = holm::wtext::ToUtf8(base_) + " takes " + arguments(otherArity_) + ", " + std::to_string(count_) + " given";
    if (why.empty())
        why = "no generic method " + holm::wtext::ToUtf8(base_) + " takes " + arguments(count_) + " and these arguments";
    ReportError(holm::wtext::ToUtf8(name_) + "<" + holm::wtext::ToUtf8(typeArguments_) + ">: " + why);
    return nullptr;
}

bool ReturnsValue(_hobject* self, const hMethod* method) {
    if (!InTable(self, method)) return method->resultKind != HVK_VOID;  // a made record says so itself
    return RoomOf(self)->Result(method - self->methods->at(0));
}

int FunctionArityFit(_hobject* function, std::u16string_view delegateType) {
    static std::mutex mutex;
    static auto& counts = *new std::unordered_map<std::u16string, int>();
    int parameters;
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = counts.find(std::u16string(delegateType));
        parameters = it == counts.end() ? -2 : it->second;
    }
    if (parameters == -2) {
        parameters = CMType::DelegateParameterCount(std::u16string(delegateType).c_str());
        std::lock_guard<std::mutex> lock(mutex);
        counts.emplace(std::u16string(delegateType), parameters);
    }
    if (parameters < 0) return -1;
    // The function's parameters as the front end declares them with its
    // __call ("lua function(2)", "lua function(1,...)"); none declared: any
    // delegate fits it as well.
    hFactory* fac = g_state.factory;
    LookupMethodFn lookup = g_hostLookup ? g_hostLookup : fac->table->LookupMethod;
    const hMethod* call = lookup ? lookup(fac, function, u"__call", nullptr) : nullptr;
    const std::u16string_view signature(call && call->signature ? call->signature : u"");
    const size_t open = signature.find(u'(');
    if (open == std::u16string_view::npos) return 1;
    int declared = 0;
    size_t i = open + 1;
    for (; i < signature.size() && signature[i] >= u'0' && signature[i] <= u'9'; ++i)
        declared = declared * 10 + (signature[i] - u'0');
    const bool vararg = signature.substr(i, 4) == u",...";
    return (vararg ? parameters >= declared : parameters == declared) ? 1 : 0;
}

namespace {

// The factory's LookupMethod: the host's, and for a name with type
// arguments a generic method of that name (so that obj["Cast<System.Int32>"]
// names a method; the call makes it, or says why it cannot).
hMethod* STDCALL LookupGenericMethod(hFactory* fac, _hobject* obj, const wchar16* name, const wchar16* signature) {
    hMethod* found = g_hostLookup ? g_hostLookup(fac, obj, name, signature) : nullptr;
    if (found || !name || signature || !LiveDotNetRecord(obj) || !obj->methods) return found;
    GenericCall generic(obj, name, nullptr);
    if (!generic.Named()) return nullptr;
    auto* t = obj->methods;
    for (int i = 0; i < t->count; ++i) {
        hMethod* m = t->at(i);
        if (m->name && m->code && holm::wtext::Equal(m->name, generic.Name()) && generic.Arity(i) > 0) return m;
    }
    return nullptr;
}

}  // namespace

void UseGenericLookup(hFactory* fac) {
    if (!fac || fac->table->LookupMethod == LookupGenericMethod) return;
    g_hostLookup = fac->table->LookupMethod;
    fac->table->LookupMethod = LookupGenericMethod;
}

}  // namespace sedge
