// The call trace: one JSON line per host call the module makes,
//   {"call":"point","args":[1.5,-2,0],"result":1}
// with the arguments in the order of the call and the host's answer.
#pragma once
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace vz::host {

using TraceValue = nlohmann::ordered_json;

// A text as the module passed it, or null. Bytes that are no UTF-8 are kept
// as the characters of the same value, so every line is valid JSON.
TraceValue trace_text(const char *text);
// A float the module sent, rounded to the nine significant digits that give
// it back exactly; whole values appear as integers, infinities and NaN as
// null.
TraceValue trace_number(double value);
// A four-character identifier as its text ("FACE"), a zero byte as a space.
TraceValue trace_id4(uint32_t id);
// A point, polygon or image handle as its number, or null for none.
TraceValue trace_handle(const void *handle);

// The argument list of one trace line, built value by value.
class TraceArgs {
public:
    TraceArgs &s(const char *text) { return add(trace_text(text)); }
    TraceArgs &n(double value) { return add(trace_number(value)); }
    TraceArgs &i(long long value) { return add(value); }
    TraceArgs &id4(uint32_t id) { return add(trace_id4(id)); }
    // count floats as a list, or null when values is none.
    TraceArgs &floats(const float *values, int count);
    TraceArgs &add(TraceValue value);
    const TraceValue &list() const { return list_; }

private:
    TraceValue list_ = TraceValue::array();
};

// Writes one line to out; nothing when out is none.
void trace_line(FILE *out, const char *call, const TraceArgs &args, const TraceValue &result);

}  // namespace vz::host
