/*
 * Packs numbers, strings and parameter data into byte messages, and unpacks them on the other
 * side. A WireWriter collects a payload and Message puts type and length in front; a WireInbox
 * cuts the received bytes back into payloads, which a WireReader takes apart field by field.
 * Fields carry no tags, so each write function and its read function must agree on order and
 * types. Once a reader runs short or an inbox meets a bad header, it stays failed.
 */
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
    // The header is a 4-byte type and an 8-byte payload length in the machine's own byte order, so
    // an empty payload makes a 12-byte message.
    const uint64_t n = buf_.size();
    std::string out(sizeof t + sizeof n, '\0');
    std::memcpy(out.data(), &t, sizeof t);
    std::memcpy(out.data() + sizeof t, &n, sizeof n);
    return out + buf_;
}

bool WireReader::Take(void* out, size_t size) {
    // Comparing with what is left, rather than adding size to at_, cannot overflow. A short read
    // consumes nothing, zeroes the output and makes later reads fail too, so callers may read many
    // fields and check Ok once.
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
    // The length comes from the data itself, so it is checked against the bytes left before any
    // string of that size is made.
    if (!ok_ || data_.size() - at_ < n) {
        ok_ = false;
        return "";
    }
    std::string s = data_.substr(at_, n);
    at_ += n;
    return s;
}

bool WireReader::Bytes(void* out, size_t size) {
    // Unlike Take, a failed read here leaves the caller's buffer as it was.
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
    // Checked as soon as the header is complete. Waiting for the payload first would let a
    // nonsense length stall the inbox for good.
    if (n > kMaxPlayPayload || t < static_cast<uint32_t>(PlayMsg::kConfig) ||
        t > static_cast<uint32_t>(PlayMsg::kLast)) {
        broken_ = true;
        return false;
    }
    const size_t head = sizeof t + sizeof n;
    // The payload is still arriving: nothing is consumed, so the next call starts again from the
    // same header.
    if (pending_.size() - head < n) return false;
    type = static_cast<PlayMsg>(t);
    payload = pending_.substr(head, static_cast<size_t>(n));
    pending_.erase(0, head + static_cast<size_t>(n));
    return true;
}

bool WireInbox::HasMessage() const {
    uint64_t n = 0;
    // A broken inbox, or an oversized length below, counts as having a message, so a caller that
    // waits on this goes on to Next instead of waiting for bytes that cannot help.
    if (broken_ || pending_.size() < sizeof(uint32_t) + sizeof n) return broken_;
    std::memcpy(&n, pending_.data() + sizeof(uint32_t), sizeof n);
    return n > kMaxPlayPayload || pending_.size() - sizeof(uint32_t) - sizeof n >= n;
}

void WriteParams(WireWriter& w, const std::vector<ParamInfo>& params) {
    w.U32(static_cast<uint32_t>(params.size()));
    for (const ParamInfo& p : params) {
        // ReadParams takes the fields in exactly this order; a field added or moved here has to
        // change there as well.
        w.U32(p.index).Str(p.name).Str(p.displayName).U32(p.type);
        w.F32(p.defaultValue).F32(p.min).F32(p.max).U32(p.visible ? 1 : 0);
        w.Str(p.group).Str(p.textDefault).U32(p.usage).U32(p.bufferSize);
        w.U32(static_cast<uint32_t>(p.fileExtensions.size()));
        for (const std::string& e : p.fileExtensions) w.Str(e);
        w.U32(static_cast<uint32_t>(p.options.size()));
        for (const OptionEntry& o : p.options) w.Str(o.label).F32(o.value);
    }
}

bool ReadParams(WireReader& r, std::vector<ParamInfo>& params) {
    params.clear();
    const uint32_t count = r.U32();
    // Testing Ok on every pass ends the loop once the data runs out, however large the count
    // claims to be. The entry being read at that point is still appended, so the list is only
    // usable when the function returns true.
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
        p.group = r.Str();
        p.textDefault = r.Str();
        p.usage = r.U32();
        p.bufferSize = r.U32();
        const uint32_t extensions = r.U32();
        for (uint32_t k = 0; k < extensions && r.Ok(); ++k) p.fileExtensions.push_back(r.Str());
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

namespace {

// The display text (code 7): a short string the plugin owns, read up to its terminator or a
// bound, so that a missing terminator cannot run the read off into other memory.
std::string DisplayText(Instance& instance, uint32_t index) {
    constexpr size_t kLimit = 256;
    const ffgl::FFMixed r =
        instance.Owner().Call(ffgl::kGetParameterDisplay, ffgl::MixedUInt(index), instance.Id());
    if (r.PointerValue == nullptr || ffgl::IsFailurePointer(r)) return {};
    const char* s = static_cast<const char*>(r.PointerValue);
    size_t n = 0;
    while (n < kLimit && s[n] != '\0') ++n;
    return std::string(s, n);
}

}  // namespace

std::vector<ParamReading> ReadBack(Instance& instance, const std::vector<ParamInfo>& params) {
    std::vector<ParamReading> out;
    out.reserve(params.size());
    for (size_t row = 0; row < params.size(); ++row) {
        const ParamInfo& p = params[row];
        ParamReading reading;
        reading.row = static_cast<uint32_t>(row);
        // Buffer rows have no single value or text to ask for, so only their visibility is read.
        if (!p.IsBuffer()) {
            try {
                if (p.IsText()) {
                    reading.text = instance.GetText(p.index);
                } else {
                    reading.value = instance.GetParameter(p.index);
                }
            } catch (const HostError&) {
                // Read as empty: the panel keeps showing what it had.
            }
            reading.display = DisplayText(instance, p.index);
        }
        reading.visible =
            instance.Owner().CallUInt(ffgl::kGetParameterVisibility, p.index, instance.Id()) != 0;
        out.push_back(std::move(reading));
    }
    return out;
}

std::vector<ParamReading> ChangedReadings(const std::vector<ParamReading>& now,
                                          std::vector<ParamReading>& last) {
    std::vector<ParamReading> changed;
    // On the first call, or when the number of rows differs, there is nothing to compare with and
    // every reading counts as changed. After that only differing rows are returned.
    const bool first = last.size() != now.size();
    for (size_t i = 0; i < now.size(); ++i) {
        if (first || !(now[i] == last[i])) changed.push_back(now[i]);
    }
    // Stored after the comparison, so the next call measures changes from these readings.
    last = now;
    return changed;
}

void WriteReadings(WireWriter& w, const std::vector<ParamReading>& readings) {
    w.U32(static_cast<uint32_t>(readings.size()));
    for (const ParamReading& r : readings) {
        // Visibility travels as a 32-bit 1 or 0; ReadReadings mirrors this order.
        w.U32(r.row).F32(r.value).Str(r.text).Str(r.display).U32(r.visible ? 1 : 0);
    }
}

bool ReadReadings(WireReader& r, std::vector<ParamReading>& readings) {
    readings.clear();
    const uint32_t count = r.U32();
    for (uint32_t i = 0; i < count && r.Ok(); ++i) {
        ParamReading one;
        one.row = r.U32();
        one.value = r.F32();
        one.text = r.Str();
        one.display = r.Str();
        one.visible = r.U32() != 0;
        readings.push_back(std::move(one));
    }
    return r.Ok();
}

}  // namespace fxhost
