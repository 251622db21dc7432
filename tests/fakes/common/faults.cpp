/*
 * Turns a JSON fault configuration into ordered rules and decides, per request, which fault that
 * request suffers. configure builds the complete rule list before taking the mutex, so a
 * configuration with a bad regex returns early and leaves the current rules and global knobs
 * untouched. take walks the rules in order and uses the first one that fits, consuming its skip
 * count before its times count, then adds the global latency and bandwidth. wantsTarget reports
 * whether any live rule with a "match" pattern fits a method and path, which is the only case
 * where the target string can change what take returns. toJson echoes each rule's source JSON with
 * its remaining counters.
 */
#include "faults.h"

#include "jsonutil.h"

#include <QJsonArray>

namespace fakes {

namespace {

std::optional<std::regex> regexFrom(const QJsonObject &o, const char *key, std::string *error)
{
    // A missing or empty key gives nullopt with no error, and a rule without that pattern matches
    // anything.
    const QString text = o.value(QLatin1String(key)).toString();
    if (text.isEmpty())
        return std::nullopt;
    try {
        return std::regex(text.toStdString());
    } catch (const std::regex_error &e) {
        *error = std::string("bad regular expression in ") + key + ": " + e.what();
        return std::nullopt;
    }
}

} // namespace

bool Faults::configure(const QJsonObject &config, std::string *error)
{
    std::vector<Rule> rules;
    const QJsonArray list = config.value(QLatin1String("rules")).toArray();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        Rule r;
        r.source = o;
        r.method = o.value(QLatin1String("method")).toString().toUpper().toStdString();
        // nullopt alone is ambiguous, so only a non-empty error afterwards marks a bad pattern.
        error->clear();
        r.path = regexFrom(o, "path", error);
        r.match = regexFrom(o, "match", error);
        if (!error->empty())
            return false;
        r.skip = o.value(QLatin1String("skip")).toInt(0);
        // -1 means unlimited, and 0 means the rule is spent and take passes over it.
        r.times = o.value(QLatin1String("times")).toInt(-1);
        FaultAction &a = r.action;
        a.status = o.value(QLatin1String("status")).toInt(0);
        a.retryAfter = o.value(QLatin1String("retryAfter")).toInt(-1);
        // A retryAfter without a status implies 429.
        if (a.retryAfter >= 0 && a.status == 0)
            a.status = 429;
        a.body = o.value(QLatin1String("body")).toString().toStdString();
        const QJsonObject headers = o.value(QLatin1String("headers")).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it)
            a.headers[it.key().toStdString()] = it.value().toString().toStdString();
        a.hang = o.value(QLatin1String("hang")).toBool(false);
        a.dropAfter = o.value(QLatin1String("dropAfter")).toInteger(-1);
        a.delayMs = o.value(QLatin1String("delayMs")).toInt(0);
        a.bandwidth = o.value(QLatin1String("bandwidth")).toInteger(0);
        rules.push_back(std::move(r));
    }
    // Locking only now means a failed parse above never touches the current state, and success
    // replaces the rules and both global knobs together.
    std::lock_guard lock(m_mutex);
    m_latencyMs = config.value(QLatin1String("latencyMs")).toInt(0);
    m_bandwidth = config.value(QLatin1String("bandwidth")).toInteger(0);
    m_rules = std::move(rules);
    return true;
}

QJsonObject Faults::toJson() const
{
    std::lock_guard lock(m_mutex);
    QJsonArray rules;
    for (const Rule &r : m_rules) {
        QJsonObject o = r.source;
        // The counters reflect use so far, so a rule configured with times 3 that has fired once
        // reports 2.
        o[QLatin1String("skip")] = r.skip;
        o[QLatin1String("times")] = r.times;
        rules.append(o);
    }
    return QJsonObject {{QLatin1String("latencyMs"), m_latencyMs},
                        {QLatin1String("bandwidth"), qint64(m_bandwidth)},
                        {QLatin1String("rules"), rules}};
}

void Faults::clear()
{
    std::lock_guard lock(m_mutex);
    m_latencyMs = 0;
    m_bandwidth = 0;
    m_rules.clear();
}

bool Faults::wantsTarget(const std::string &method, const std::string &path) const
{
    std::lock_guard lock(m_mutex);
    for (const Rule &r : m_rules) {
        if (r.match && r.times != 0 && (r.method.empty() || r.method == method)
            && (!r.path || std::regex_search(path, *r.path)))
            return true;
    }
    return false;
}

FaultAction Faults::take(const std::string &method, const std::string &path, const std::string &target)
{
    std::lock_guard lock(m_mutex);
    FaultAction action;
    for (Rule &r : m_rules) {
        // Example with skip 2 and times 1: the first two fitting requests decrement skip and pass
        // untouched, the third gets the fault, and every later request skips the rule because its
        // times is now 0.
        if (r.times == 0 || (!r.method.empty() && r.method != method))
            continue;
        if (r.path && !std::regex_search(path, *r.path))
            continue;
        if (r.match && !std::regex_search(target, *r.match))
            continue;
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.times > 0)
            --r.times;
        action = r.action;
        break;
    }
    // Global latency is added even when no rule fired, and it adds to any rule delay; bandwidth
    // falls back to the global value only when the rule left it at 0.
    action.delayMs += m_latencyMs;
    if (action.bandwidth == 0)
        action.bandwidth = m_bandwidth;
    return action;
}

} // namespace fakes
