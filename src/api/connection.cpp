#include "api/connection.h"

namespace api {

const ResponsePart& sendPaced(Connection& connection, Channel& channel) {
    for (;;) {
        if (connection.pacing)
            connection.pacing->waitTurn();
        const ResponsePart* answered = nullptr;
        try {
            answered = &channel.send();
        } catch (...) {
            if (connection.pacing)
                connection.pacing->ended();
            throw;
        }
        if (connection.pacing)
            connection.pacing->ended();
        const ResponsePart& response = *answered;
        if (response.status == 429 && connection.pacing && connection.pacing->retryThrottled(response))
            continue;
        return response;
    }
}

} // namespace api
