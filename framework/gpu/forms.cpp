/*
 * Turns the comma-separated text of FX_REFERENCE_PASSES into a ReferencePasses set by looking each
 * name up in kForms, and spots software renderers by a case-sensitive substring of the renderer
 * string.
 */
#include "framework/gpu/forms.h"

#include <atomic>
#include <cstdio>

#include "platform/platform.h"

namespace fx::gpu {

bool NamesSoftwareRenderer(std::string_view renderer) {
    for (const std::string_view name : {"llvmpipe", "softpipe", "swrast"}) {
        if (renderer.find(name) != std::string_view::npos) return true;
    }
    return false;
}

std::optional<Form> FormByFaithfulName(std::string_view name) {
    for (const FormRow& row : kForms) {
        if (name == row.faithful) return row.id;
    }
    return std::nullopt;
}

ReferencePasses ParseReferencePasses(std::string_view list, std::string* unknown) {
    ReferencePasses r;
    // Cleared up front, so text left from an earlier call can't pass for unknown names.
    if (unknown != nullptr) unknown->clear();
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        // Without a comma the rest must become empty here: npos + 1 wraps to 0, so substr would
        // return the same list and the loop would never end.
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        // Blank items are not unknown names: "blur, ,main" selects just blur and main.
        if (name.empty()) continue;
        if (name == "all") {
            for (const FormRow& row : kForms) r.Select(row.id);
        } else if (const std::optional<Form> form = FormByFaithfulName(name)) {
            r.Select(*form);
        } else if (unknown != nullptr) {
            if (!unknown->empty()) *unknown += ',';
            *unknown += name;
        }
    }
    return r;
}

ReferencePasses ReferencePassesFromEnvironment() {
    const std::optional<std::string> value = platform::GetEnv("FX_REFERENCE_PASSES");
    if (!value) return {};
    std::string unknown;
    const ReferencePasses r = ParseReferencePasses(*value, &unknown);
    static std::atomic<bool> reported{false};
    // The exchange runs only when there are unknown names, so a fully recognised list does not use
    // up the single report; being atomic, it lets one thread print.
    if (!unknown.empty() && !reported.exchange(true)) {
        std::fprintf(stderr,
                     "FX_REFERENCE_PASSES: no pass has a faithful form called \"%s\"; ignored\n",
                     unknown.c_str());
    }
    return r;
}

}  // namespace fx::gpu
