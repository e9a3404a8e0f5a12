// The rung ladder: build, check, log and move on.
#include "detector/session_rungs.hpp"

#include "base/log_prefix.hpp"

#include <obs-module.h>

#include <exception>

namespace detector {
namespace {

std::string next_step(const std::vector<session_rung> &rungs, size_t failed) {
    return failed + 1 < rungs.size() ? "weiter mit " + rungs[failed + 1].name : "kein Modell geladen";
}

void log_failure(const std::vector<session_rung> &rungs, size_t failed, const char *what, std::string why) {
    // The runtime's messages end in a line break; the next step belongs on the same line.
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r' || why.back() == ' '))
        why.pop_back();
    blog(LOG_WARNING, NEBULIX_LOG_PREFIX "%s %s: %s; %s", rungs[failed].name.c_str(), what, why.c_str(),
         next_step(rungs, failed).c_str());
}

// The check's own failure as text: a Run that throws is as untrusted as one that computes wrong.
std::optional<std::string> check_failure(const session_check &check, Ort::Session &session) {
    try {
        return check(session);
    } catch (const std::exception &e) {
        return std::string("Prüflauf fehlgeschlagen: ") + e.what();
    } catch (...) {
        return std::string("Prüflauf fehlgeschlagen");
    }
}

} // namespace

rung_choice climb_rungs(const std::vector<session_rung> &rungs, const session_check &check) {
    rung_choice choice;
    for (size_t i = 0; i < rungs.size(); ++i) {
        std::unique_ptr<Ort::Session> session;
        try {
            session = rungs[i].build();
        } catch (const std::exception &e) {
            choice.last_error = e.what();
            log_failure(rungs, i, "nicht erstellbar", choice.last_error);
            continue;
        }
        if (rungs[i].checked) {
            if (std::optional<std::string> why = check_failure(check, *session)) {
                session.reset(); // before the next rung builds: never two GPU sessions at once
                log_failure(rungs, i, "verworfen, rechnet falsch", *why);
                continue;
            }
            blog(LOG_INFO, NEBULIX_LOG_PREFIX "%s geprüft: Ergebnisse wie auf der CPU",
                 rungs[i].name.c_str());
        }
        choice.session = std::move(session);
        choice.rung = i;
        choice.last_error.clear();
        return choice;
    }
    return choice;
}

} // namespace detector
