#pragma once

#include <QJsonObject>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace fakes {

// What one request suffers. Filled from the first matching rule plus the global knobs.
struct FaultAction
{
    int delayMs = 0;
    int status = 0; // non-zero: answer with this status instead of running the route
    int retryAfter = -1; // seconds, sent as Retry-After with the status
    std::string body; // overrides the service's error body for status
    std::map<std::string, std::string> headers;
    bool hang = false; // never answer (until the client or the server goes away)
    std::int64_t dropAfter = -1; // close the connection after this many body bytes
    std::int64_t bandwidth = 0; // bytes per second for the request and reply bodies
    bool dropsRequest = false; // dropAfter counts request bytes (upload routes), else reply bytes
};

// Fault knobs, set from the command line or POST /__control/faults. Thread-safe.
class Faults
{
public:
    // {"latencyMs", "bandwidth", "rules": [{"method", "path", "match", "skip", "times", "status",
    //  "retryAfter", "body", "headers", "hang", "dropAfter", "delayMs", "bandwidth"}]}
    bool configure(const QJsonObject &config, std::string *error);
    QJsonObject toJson() const;
    void clear();

    // path is the URL path; target is what "match" sees (query, argument header, JSON body).
    FaultAction take(const std::string &method, const std::string &path, const std::string &target);
    bool wantsTarget(const std::string &method, const std::string &path) const;

private:
    struct Rule
    {
        QJsonObject source;
        std::string method;
        std::optional<std::regex> path;
        std::optional<std::regex> match;
        int skip = 0;
        int times = -1; // -1: until cleared
        FaultAction action;
    };
    mutable std::mutex m_mutex;
    int m_latencyMs = 0;
    std::int64_t m_bandwidth = 0;
    std::vector<Rule> m_rules;
};

} // namespace fakes
