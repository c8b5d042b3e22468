// Splitting an endpoint text: [scheme://][user[:password]@]host[:port][path][?key=value&...].
// An object belongs to one thread; nothing is shared between objects.
#pragma once

#include <map>
#include <string>

/// Parameters by name, as the query of a URI gives them.
using Parameters = std::map<std::string, std::string>;

/// A forgiving splitter, not a validator: every text has some split, and nothing is percent-decoded.
class UriParser {
public:
    enum Type { URI_UNKNOWN, URI_FILE, URI_UDP, URI_TCP, URI_ZYT, URI_RTMP, URI_HTTP, URI_RTP };

    /// How to read a text that has neither scheme nor port.
    enum DefaultExpect { READ_AS_FILE, READ_AS_HOST };

    /// All parts empty, of type URI_UNKNOWN.
    UriParser() = default;
    explicit UriParser(const std::string& text, DefaultExpect expect = READ_AS_FILE) { Parse(text, expect); }

    /// Replaces every part by those of `text`.
    void Parse(const std::string& text, DefaultExpect expect);

    /// The text that was parsed, or that `makeUri` last built. It may hold secrets: see `MaskSecrets`.
    const std::string& uri() const { return uri_; }
    Type type() const { return type_; }
    /// The scheme, in lower case.
    const std::string& proto() const { return scheme_; }
    const std::string& host() const { return host_; }
    /// The port as it was written.
    const std::string& port() const { return port_; }
    /// The number that the port begins with, or 0 unless that is within 1..65535.
    int portno() const;
    const std::string& path() const { return path_; }

    /// The query, together with "user", "password" and "multicast" from the part before an '@'.
    Parameters& queryMap() { return query_; }
    const Parameters& queryMap() const { return query_; }
    /// Throws std::out_of_range if there is no such key.
    const std::string& queryValue(const std::string& key) const { return query_.at(key); }

    /// Builds a text from the parts and keeps it as `uri()`. An IPv6 host does not get its brackets back.
    std::string makeUri();

private:
    void split();
    void cutScheme();
    void cutPath(size_t bracket);
    void cutUser();
    void cutPort(size_t bracket);
    void readQuery(const std::string& query);
    void settleFilePath();

    std::string uri_;
    std::string scheme_;
    std::string host_;
    std::string port_;
    std::string path_;
    Type type_ = URI_UNKNOWN;
    DefaultExpect expect_ = READ_AS_FILE;
    Parameters query_;
};
