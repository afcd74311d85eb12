#include "kelra/bridge/Origin.h"

#include <gtest/gtest.h>

namespace kelra {
namespace {

struct ParseCase
{
    const char* url;
    std::optional<Origin> expected;
};

TEST(Origin, Parse)
{
    const ParseCase cases[] = {
        {"http://127.0.0.1:8080/", Origin{"http", "127.0.0.1", 8080}},
        {"http://127.0.0.1:8080", Origin{"http", "127.0.0.1", 8080}},
        {"HTTP://News.Example.ORG/index.html?x=1#top", Origin{"http", "news.example.org", 80}},
        {"https://example.org", Origin{"https", "example.org", 443}},
        {"https://example.org:8443/a", Origin{"https", "example.org", 8443}},
        {"http://user:pw@example.org:81/", Origin{"http", "example.org", 81}},
        {"http://127.0.0.1:8080@evil.example/", Origin{"http", "evil.example", 80}},
        {"http://[::1]:9000/x", Origin{"http", "[::1]", 9000}},
        {"http://[::1]/x", Origin{"http", "[::1]", 80}},
        {"http://example.org?q", Origin{"http", "example.org", 80}},
        {"http://example.org#f", Origin{"http", "example.org", 80}},
        {"ws://example.org:1234/", Origin{"ws", "example.org", 1234}},
        // No origin.
        {"about:blank", std::nullopt},
        {"about:srcdoc", std::nullopt},
        {"data:text/html,<p>x</p>", std::nullopt},
        {"javascript:alert(1)", std::nullopt},
        {"file:///home/player/page.html", std::nullopt},
        {"ws://example.org/", std::nullopt},
        {"", std::nullopt},
        {"example.org", std::nullopt},
        {"//example.org/", std::nullopt},
        {"http://", std::nullopt},
        {"http:///path", std::nullopt},
        {"http://example.org:/", Origin{"http", "example.org", 80}}, // empty port: default
        {"http://example.org:99999/", std::nullopt},
        {"http://example.org:80x/", std::nullopt},
        {"http://[::1/", std::nullopt},
        {"1http://example.org/", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ParseOrigin(c.url);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.url;
        if (got) {
            EXPECT_EQ(got->scheme, c.expected->scheme) << c.url;
            EXPECT_EQ(got->host, c.expected->host) << c.url;
            EXPECT_EQ(got->port, c.expected->port) << c.url;
        }
    }
}

struct SameCase
{
    const char* a;
    const char* b;
    bool same;
};

TEST(Origin, SameOrigin)
{
    const SameCase cases[] = {
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/news/index.html", true},
        {"http://example.org/", "http://example.org:80/other", true},
        {"https://example.org/", "https://EXAMPLE.org:443/", true},
        {"http://example.org/", "HTTP://example.org/", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
        {"http://127.0.0.1:8080/", "http://localhost:8080/", false},
        {"http://example.org/", "https://example.org/", false},
        {"http://example.org/", "http://news.example.org/", false},
        {"http://example.org/", "http://example.org.evil.example/", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080@evil.example/", false},
        {"http://example.org/", "about:blank", false},
        {"about:blank", "about:blank", false},
        {"http://example.org/", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameOrigin(c.a, c.b), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(SameOrigin(c.b, c.a), c.same) << c.b << " vs " << c.a;
    }
}

} // namespace
} // namespace kelra
