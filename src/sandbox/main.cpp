// korvex-sandbox: a local stand-in for the tax authority's VAT API, its sign-in pages and its
// test-support services, for development and tests. In-memory state only.

#include "http_server.h"
#include "sandbox.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#ifndef KORVEX_SANDBOX_CLIENT_ID
// The build may define these values; --client-id and --client-secret replace them at run time.
#define KORVEX_SANDBOX_CLIENT_ID ""
#endif
#ifndef KORVEX_SANDBOX_CLIENT_SECRET
#define KORVEX_SANDBOX_CLIENT_SECRET ""
#endif

namespace {

// Used when --port is absent, and shown in the usage text.
constexpr int defaultPort = 8580;

// Writes to stdout for --help and to stderr after a bad argument.
void usage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: korvex-sandbox [options]\n"
                 "A local stand-in for the tax authority's VAT API, listening on 127.0.0.1.\n"
                 "\n"
                 "  --port N               port to listen on (default %d); 0 picks a free port\n"
                 "  --client-id ID         OAuth client id the sandbox accepts (default: the build's)\n"
                 "  --client-secret S      OAuth client secret the sandbox accepts (default: the build's)\n"
                 "  --code-ttl-seconds N   lifetime of an authorisation code (default 600)\n"
                 "  --token-ttl-seconds N  lifetime of an access token (default 14400)\n"
                 "  --throttle             answer 429 MESSAGE_THROTTLED_OUT to a VAT call beyond 3 in a\n"
                 "                         second, as the service does (off by default)\n"
                 "  --quiet                do not log each request to stderr\n"
                 "  --help                 show this text\n"
                 "\n"
                 "The first line printed is the base address (e.g. http://127.0.0.1:40123); the next\n"
                 "lines give the default test user's user id, password, VRN and VAT registration date,\n"
                 "then the test agent's user id, password and ARN (no business has authorised it at\n"
                 "start). Answers go gzip-encoded to a request whose Accept-Encoding admits gzip.\n"
                 "\n"
                 "Controls for tests, under /__sandbox/:\n"
                 "  GET, DELETE requests   the requests received, oldest first, each with its status and\n"
                 "                         receivedMs (its arrival in milliseconds since the sandbox\n"
                 "                         started, on the sandbox's clock); forget them\n"
                 "  POST fault             arm a one-shot fault, a JSON object of: method, pathPrefix\n"
                 "                         (which request), status, body, contentType (a canned answer),\n"
                 "                         delayMs, drop (close without answer), cutAfterBytes (send only\n"
                 "                         that much of the body, then close), stallMs (send nothing\n"
                 "                         after the headers for that long, then close), gzip (send the\n"
                 "                         answer gzip-encoded, whatever the request accepts)\n"
                 "  DELETE fault           disarm all faults; a fault with delayMs on pathPrefix\n"
                 "                         /misc/transaction-risking/assist withholds HMRC Assist's\n"
                 "                         feedback past a client's time limit\n"
                 "  GET assist             HMRC Assist's reports (reportId, correlationId, vrn,\n"
                 "                         periodKey, messages) with the presentedDateTime of each\n"
                 "                         acknowledgement received\n"
                 "  POST clock             {\"advanceSeconds\": N} moves the sandbox's clock forward\n"
                 "  POST throttle          {\"requests\": N, \"seconds\": S} (default 3 and 1): a VAT call\n"
                 "                         beyond N within S seconds is answered 429 with Retry-After\n"
                 "  DELETE throttle        no limit (as at start)\n"
                 "  POST penalties         a business's penalty situation, answered to its calls without\n"
                 "                         Gov-Test-Scenario (penalties, financial details, obligations,\n"
                 "                         liabilities), dated from the sandbox's calendar: {\"vrn\": V,\n"
                 "                         \"situation\": S, \"days\": D, \"points\": P, \"threshold\": T,\n"
                 "                         \"amount\": A} with S one of\n"
                 "                           returnDue             a return due in D days, P of T points\n"
                 "                                                 held (T defaults to 4)\n"
                 "                           returnLate            a return D days late, not filed; P\n"
                 "                                                 points with its own (default 1)\n"
                 "                           unpaid                the VAT of a return filed on time\n"
                 "                                                 (A pounds, default 2400) unpaid D days\n"
                 "                                                 after its due date, the penalties\n"
                 "                                                 accruing from day 16\n"
                 "                           firstPenaltyPosted    as unpaid, the first penalty posted\n"
                 "                                                 (D >= 16)\n"
                 "                           secondPenaltyAccruing as firstPenaltyPosted, the second\n"
                 "                                                 penalty accruing (D >= 31)\n"
                 "                           nothingDue            every return filed, nothing owed, {}\n"
                 "                         Without a situation a business's penalties are DEFAULT's\n"
                 "  DELETE penalties       forget every business's situation\n"
                 "  POST agents            agents, client businesses and their relationships, a JSON\n"
                 "                         object with an action:\n"
                 "                           {\"action\": \"addClient\", \"vrn\": V,\n"
                 "                            \"registrationDate\": D}\n"
                 "                             a business (both optional: made up when absent); 201\n"
                 "                             with its userId, password, vrn and registrationDate\n"
                 "                           {\"action\": \"addAgent\"}  another agent; 201 with its\n"
                 "                             userId, password and arn\n"
                 "                           {\"action\": \"authorise\", \"arn\": A, \"vrn\": V}\n"
                 "                           {\"action\": \"deauthorise\", \"arn\": A, \"vrn\": V}\n"
                 "                             the business authorises the agent (in place of any other)\n"
                 "                             or withdraws its authority\n"
                 "                           {\"action\": \"subscription\", \"arn\": A,\n"
                 "                            \"subscribed\": B}\n"
                 "                             an agent without a subscription may act for no client\n"
                 "                         arn defaults to the test agent's; 204, or 400 with a reason\n"
                 "  GET agents             {\"relationships\": [{arn, vrn}], \"invitations\": [...]}\n"
                 "\n"
                 "Requests for authority (POST /agents/{arn}/invitations) take the Gov-Test-Scenario\n"
                 "CLIENT_REGISTRATION_NOT_FOUND, VAT_REG_DATE_DOES_NOT_MATCH, ALREADY_AUTHORISED,\n"
                 "VAT_CLIENT_INSOLVENT, ALREADY_BEING_PROCESSED or AGENT_NOT_SUBSCRIBED. A client accepts\n"
                 "or declines on the page of the request's clientActionUrl, or through\n"
                 "PUT (accept) and DELETE (decline) /agent-authorisation-test-support/invitations/{id}.\n",
                 defaultPort);
}

// The whole text must be a number. "12x" fails because ptr stops before end, "" fails with
// invalid_argument, and a value too large fails with result_out_of_range. from_chars accepts a
// leading minus, so out >= 0 rejects negatives; it refuses "+5" itself.
bool parseNumber(std::string_view text, long long& out) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

} // namespace

// Exits with 0 after --help or a normal stop, 2 on a bad argument, and 1 when the port cannot be
// bound or listening fails.
int main(int argc, char** argv) {
    sandbox::Settings settings;
    settings.clientId = KORVEX_SANDBOX_CLIENT_ID;
    settings.clientSecret = KORVEX_SANDBOX_CLIENT_SECRET;
    long long port = defaultPort;
    bool quiet = false;
    bool throttle = false;

    // An option that takes a value consumes argv[i + 1]. A value that fails its check falls
    // through to the final branch, so "--port 70000" is reported as a bad argument.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // A value-taking option given last, without a value, is a bad argument.
        const bool hasValue = i + 1 < argc;
        long long n = 0;
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (arg == "--throttle") {
            throttle = true;
        } else if (arg == "--port" && hasValue && parseNumber(argv[i + 1], n) && n <= 65535) {
            port = n;
            ++i;
        } else if (arg == "--client-id" && hasValue && *argv[i + 1]) {
            settings.clientId = argv[++i];
        } else if (arg == "--client-secret" && hasValue && *argv[i + 1]) {
            settings.clientSecret = argv[++i];
        } else if (arg == "--code-ttl-seconds" && hasValue && parseNumber(argv[i + 1], n)) {
            settings.codeLifetime = std::chrono::seconds(n);
            ++i;
        } else if (arg == "--token-ttl-seconds" && hasValue && parseNumber(argv[i + 1], n)) {
            settings.accessTokenLifetime = std::chrono::seconds(n);
            ++i;
        } else {
            std::fprintf(stderr, "korvex-sandbox: bad argument: %s\n", argv[i]);
            usage(stderr);
            return 2;
        }
    }

    // SIGTERM and SIGINT are taken by one thread with sigwait, so that stopping the server runs
    // as ordinary code; every other thread inherits the blocked mask.
    // A shell may start the sandbox with SIGINT ignored; it is wanted here.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Blocked before the Sandbox and HttpServer exist and before any thread is started, so every
    // thread they create inherits the mask. A thread created earlier could take the signal with
    // its default action and end the process without an orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The second argument turns request logging on unless --quiet was given.
    sandbox::Sandbox sandbox(settings, !quiet);
    // The same limit the usage text gives: 3 VAT calls in 1 second.
    if (throttle)
        sandbox.throttle(3, std::chrono::seconds(1));
    sandbox::HttpServer server(sandbox);

    // bind_to_any_port returns the chosen port, or a negative number on failure. bind_to_port
    // returns only success, so the requested port is used as the bound one.
    int bound = 0;
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else if (server.bind_to_port("127.0.0.1", static_cast<int>(port))) {
        bound = static_cast<int>(port);
    }
    if (bound <= 0) {
        // %lld matches port's long long type.
        std::fprintf(stderr, "korvex-sandbox: cannot listen on 127.0.0.1 port %lld\n", port);
        return 1;
    }

    // References into the sandbox, used only while it is alive.
    const sandbox::TestUser& user = sandbox.defaultUser();
    const sandbox::TestUser& agent = sandbox.defaultAgent();
    // One flush for all the lines, so that a reader waiting for the last one finds them all.
    std::cout << "http://127.0.0.1:" << bound << '\n'
              << "user id: " << user.userId << '\n'
              << "password: " << user.password << '\n'
              << "vrn: " << user.vrn << '\n'
              << "vat registration date: " << user.registrationDate << '\n'
              << "agent user id: " << agent.userId << '\n'
              << "agent password: " << agent.password << '\n'
              << "arn: " << agent.arn << std::endl;

    // signalled tells main whether a signal caused the stop. listening tells the signal thread
    // when to stop retrying stop().
    std::atomic<bool> signalled{false};
    std::atomic<bool> listening{true};
    // Captures locals by reference; they outlive the thread because main joins it before
    // returning.
    std::thread signalThread([&] {
        int sig = 0;
        // Can take the signal only because SIGTERM and SIGINT are blocked in every thread.
        sigwait(&stopSignals, &sig);
        signalled = true;
        // The sandbox is told first, then the server is stopped.
        sandbox.shutdown();
        // httplib's stop() does nothing until its accept loop runs; a signal may come earlier.
        while (listening) {
            // Repeated every 10 ms until main clears listening after listen_after_bind returns.
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Blocks in httplib's accept loop until the server stops.
    const bool listened = server.listen_after_bind();
    listening = false;
    // Read after listening is cleared.
    const bool stoppedBySignal = signalled;
    if (!stoppedBySignal) // the server ended by itself: release the signal thread
        pthread_kill(signalThread.native_handle(), SIGTERM);
    signalThread.join();
    // A stop by signal counts as success even if listening reported failure.
    return listened || stoppedBySignal ? 0 : 1;
}
