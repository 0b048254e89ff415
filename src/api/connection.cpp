#include "api/connection.h"

namespace api {

const ResponsePart& sendPaced(Connection& connection, Channel& channel) {
    for (;;) {
        if (connection.pacing)
            connection.pacing->waitTurn();
        const ResponsePart& response = channel.send();
        if (response.status == 429 && connection.pacing && connection.pacing->retryThrottled(response))
            continue;
        return response;
    }
}

} // namespace api
