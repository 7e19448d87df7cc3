// Byte-by-byte builders for sub-chunk bodies, exact-size heap copies for the
// address sanitizer, and a database whose log lines are captured.
#pragma once
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/alloc.h"
#include "objdb/check.h"
#include "vedizavo/objdb.h"

namespace subchunk_test {

using Bytes = std::vector<uint8_t>;

// Appends big-endian values; sub() frames a payload as ID, U2 size, payload.
struct Body {
    Bytes bytes;

    Body &u1(uint32_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Body &u2(uint32_t v) { return u1(v >> 8).u1(v); }
    Body &u4(uint32_t v) { return u2(v >> 16).u2(v); }
    Body &f4(float f) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u4(v);
    }
    Body &id(const char *text) {
        for (int i = 0; i < 4; ++i) u1(static_cast<uint8_t>(text[i]));
        return *this;
    }
    Body &vx(uint32_t v) { return v < 0xFF00 ? u2(v) : u4(v | 0xFF000000u); }
    // Characters, terminator, and a pad byte when that count is odd.
    Body &s0(const std::string &text) {
        raw(text);
        u1(0);
        if ((text.size() + 1) & 1) u1(0);
        return *this;
    }
    Body &raw(const std::string &text) {
        bytes.insert(bytes.end(), text.begin(), text.end());
        return *this;
    }
    Body &raw(const Bytes &b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    Body &sub(const char *name, const Body &payload) { return sub_sized(name, payload.bytes.size(), payload); }
    // A sub-chunk whose declared size is not the payload's.
    Body &sub_sized(const char *name, size_t declared, const Body &payload) {
        id(name).u2(static_cast<uint32_t>(declared));
        return raw(payload.bytes);
    }
    Body &append(const Body &other) { return raw(other.bytes); }
    size_t size() const { return bytes.size(); }
};

// A heap block of exactly the given bytes: one byte more and the address
// sanitizer reports it.
struct ExactBuffer {
    explicit ExactBuffer(const Bytes &b, size_t prefix = SIZE_MAX)
        : size(prefix < b.size() ? prefix : b.size()), data(new uint8_t[size ? size : 1]) {
        if (size) std::memcpy(data.get(), b.data(), size);
    }
    uint32_t length() const { return static_cast<uint32_t>(size); }
    const uint8_t *get() const { return size ? data.get() : nullptr; }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
};

inline std::vector<std::string> &log_lines() {
    static std::vector<std::string> lines;
    return lines;
}

inline int capture_log(ObjectDatabase *, const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    log_lines().emplace_back(text);
    return 0;
}

// A real handle whose log lines are collected, checked when the test ends.
class LoggedDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = CreateDatabase(0);
        ASSERT_NE(db, nullptr);
        db->operations.LogPrintf = capture_log;
        log_lines().clear();
    }
    void TearDown() override {
        vz::mem_test_fail_at(-1);
        char message[256];
        EXPECT_TRUE(vz::check_database(db, message, sizeof message)) << message;
        DestroyDatabase(&db);
    }
    const std::vector<std::string> &log() const { return log_lines(); }
    // Log lines that begin with "??? ".
    std::vector<std::string> complaints() const {
        std::vector<std::string> out;
        for (const std::string &line : log_lines())
            if (line.rfind("??? ", 0) == 0) out.push_back(line);
        return out;
    }

    ObjectDatabase *db = nullptr;
};

}  // namespace subchunk_test
