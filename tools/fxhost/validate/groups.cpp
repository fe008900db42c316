// The check groups of `fxhost validate`. Each runs in a process of its own (see validate.cpp)
// against a freshly loaded plugin, with its own random stream from the seed.
#include "groups_internal.h"
#include "session.h"

namespace fxhost::validate {

GroupResult RunGroup(const std::string& pluginPath, const std::string& group, uint64_t seed,
                     int level, Journal& journal, const GroupRunOptions& run) {
    Session s(pluginPath, group, seed, level, journal, run);
    try {
        if (group == "protocol") groups::Protocol(s);
        if (group == "habits") groups::Habits(s);
        if (group == "contexts") groups::Contexts(s);
        if (group == "parameters") groups::Parameters(s);
        if (group == "sizes") groups::Sizes(s);
        if (group == "threads") groups::Threads(s);
        if (group == "resources") groups::Resources(s);
    } catch (const HostError& e) {
        s.Fail("host", e.what());
    } catch (const PluginThrew&) {
        // Recorded as the call's finding; the group cannot go on with the plugin in that state.
    } catch (...) {
        // From a plugin call outside the journalled ones (the parameter reader, another thread's).
        s.Fail("exception", CurrentExceptionText() + " escaped the plugin");
    }
    s.FinishReport();
    return s.Result();
}

}  // namespace fxhost::validate
