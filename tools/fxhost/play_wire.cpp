#include "play_wire.h"

#include <cstring>

namespace fxhost {

WireWriter& WireWriter::Raw(const void* data, size_t size) {
    buf_.append(static_cast<const char*>(data), size);
    return *this;
}

WireWriter& WireWriter::Str(const std::string& s) {
    U32(static_cast<uint32_t>(s.size()));
    return Raw(s.data(), s.size());
}

std::string WireWriter::Message(PlayMsg type) const {
    const uint32_t t = static_cast<uint32_t>(type);
    const uint64_t n = buf_.size();
    std::string out(sizeof t + sizeof n, '\0');
    std::memcpy(out.data(), &t, sizeof t);
    std::memcpy(out.data() + sizeof t, &n, sizeof n);
    return out + buf_;
}

bool WireReader::Take(void* out, size_t size) {
    if (!ok_ || data_.size() - at_ < size) {
        ok_ = false;
        std::memset(out, 0, size);
        return false;
    }
    std::memcpy(out, data_.data() + at_, size);
    at_ += size;
    return true;
}

uint32_t WireReader::U32() {
    uint32_t v = 0;
    Take(&v, sizeof v);
    return v;
}

float WireReader::F32() {
    float v = 0;
    Take(&v, sizeof v);
    return v;
}

double WireReader::F64() {
    double v = 0;
    Take(&v, sizeof v);
    return v;
}

std::string WireReader::Str() {
    const uint32_t n = U32();
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        return "";
    }
    std::string s = data_.substr(at_, n);
    at_ += n;
    return s;
}

bool WireReader::Bytes(void* out, size_t size) {
    if (!ok_ || data_.size() - at_ < size) {
        ok_ = false;
        return false;
    }
    std::memcpy(out, data_.data() + at_, size);
    at_ += size;
    return true;
}

bool WireInbox::Next(PlayMsg& type, std::string& payload) {
    uint32_t t = 0;
    uint64_t n = 0;
    if (broken_ || pending_.size() < sizeof t + sizeof n) return false;
    std::memcpy(&t, pending_.data(), sizeof t);
    std::memcpy(&n, pending_.data() + sizeof t, sizeof n);
    if (n > kMaxPlayPayload || t < static_cast<uint32_t>(PlayMsg::kConfig) ||
        t > static_cast<uint32_t>(PlayMsg::kNote)) {
        broken_ = true;
        return false;
    }
    const size_t head = sizeof t + sizeof n;
    if (pending_.size() - head < n) return false;
    type = static_cast<PlayMsg>(t);
    payload = pending_.substr(head, static_cast<size_t>(n));
    pending_.erase(0, head + static_cast<size_t>(n));
    return true;
}

bool WireInbox::HasMessage() const {
    uint64_t n = 0;
    if (broken_ || pending_.size() < sizeof(uint32_t) + sizeof n) return broken_;
    std::memcpy(&n, pending_.data() + sizeof(uint32_t), sizeof n);
    return n > kMaxPlayPayload || pending_.size() - sizeof(uint32_t) - sizeof n >= n;
}

void WriteParams(WireWriter& w, const std::vector<ParamInfo>& params) {
    w.U32(static_cast<uint32_t>(params.size()));
    for (const ParamInfo& p : params) {
        w.U32(p.index).Str(p.name).Str(p.displayName).U32(p.type);
        w.F32(p.defaultValue).F32(p.min).F32(p.max).U32(p.visible ? 1 : 0);
        w.U32(static_cast<uint32_t>(p.options.size()));
        for (const OptionEntry& o : p.options) w.Str(o.label).F32(o.value);
    }
}

bool ReadParams(WireReader& r, std::vector<ParamInfo>& params) {
    params.clear();
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        ParamInfo p;
        p.index = r.U32();
        p.name = r.Str();
        p.displayName = r.Str();
        p.type = r.U32();
        p.defaultValue = r.F32();
        p.min = r.F32();
        p.max = r.F32();
        p.visible = r.U32() != 0;
        const uint32_t options = r.U32();
        for (uint32_t k = 0; k < options && r.Ok(); ++k) {
            OptionEntry o;
            o.label = r.Str();
            o.value = r.F32();
            p.options.push_back(std::move(o));
        }
        params.push_back(std::move(p));
    }
    return r.Ok();
}

}  // namespace fxhost
