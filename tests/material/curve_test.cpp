#include "material/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "core/alloc.h"
#include "support/envelope_bodies.h"
#include "support/alloc_sweep.h"

using namespace vz;
using material_test::Body;
using material_test::envelope_body;
using material_test::Key;
using material_test::store_envelope;

namespace {

constexpr int kReset = 0, kConstant = 1, kRepeat = 2, kOscillate = 3, kOffsetRepeat = 4, kLinear = 5;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

class CurveTest : public subchunk_test::LoggedDbTest {
protected:
    void TearDown() override {
        for (EnvelopeCurve *&curve : curves) curve_free(db, &curve);
        LoggedDbTest::TearDown();
    }

    // The curve of a new stored envelope; freed when the test ends.
    EnvelopeCurve *curve(std::initializer_list<Key> keys, int pre = -1, int post = -1) {
        EnvelopeCurve *c = curve_load(db, store_envelope(db, envelope_body(keys, pre, post)));
        EXPECT_NE(c, nullptr);
        curves.push_back(c);
        return c;
    }

    std::vector<EnvelopeCurve *> curves;
};

// The search never leaves a key without a successor as the current one.
void expect_current_in_range(const EnvelopeCurve *c) {
    ASSERT_NE(c->current, nullptr);
    EXPECT_GE(c->current - c->keys, 0);
    EXPECT_LE(c->current - c->keys, c->count - 2);
}

// -- Building

TEST_F(CurveTest, BuildsKeysInBodyOrderWithShapesParametersAndLinks) {
    EnvelopeCurve *c = curve({{0, 1, "TCB ", {0.5f, -0.5f, 0.25f}},
                              {1, 2, "HERM", {3, 4}},
                              {2, 3, "BEZI", {5, 6}},
                              {3, 4, "LINE"},
                              {4, 5, "STEP"},
                              {5, 6, "BEZ2", {7, 8, 9, 10}},
                              {6, 7, "XYZW", {1, 2, 3}},
                              {7, 8}},
                             kConstant, kRepeat);
    ASSERT_EQ(c->count, 8);
    EXPECT_EQ(c->pre, kConstant);
    EXPECT_EQ(c->post, kRepeat);
    EXPECT_EQ(c->current, &c->keys[0]);
    EXPECT_EQ(c->last, &c->keys[7]);
    EXPECT_EQ(c->next, nullptr);
    const int32_t shapes[] = {0, 1, 2, 3, 4, 5, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const CurveKey &k = c->keys[i];
        EXPECT_EQ(k.shape, shapes[i]) << i;
        EXPECT_EQ(k.time, static_cast<float>(i));
        EXPECT_EQ(k.value, static_cast<float>(i + 1));
        EXPECT_EQ(k.previous, i ? &c->keys[i - 1] : nullptr);
        EXPECT_EQ(k.next, i < 7 ? &c->keys[i + 1] : nullptr);
    }
    EXPECT_EQ(c->keys[0].p0, 0.5f);
    EXPECT_EQ(c->keys[0].p1, -0.5f);
    EXPECT_EQ(c->keys[0].p2, 0.25f);
    // Hermite and Bezier pairs: incoming then outgoing tangent, kept as p0, p1.
    EXPECT_EQ(c->keys[1].p0, 3.0f);
    EXPECT_EQ(c->keys[1].p1, 4.0f);
    EXPECT_EQ(c->keys[2].p0, 5.0f);
    EXPECT_EQ(c->keys[2].p1, 6.0f);
    EXPECT_EQ(c->keys[2].tangentIn, 5.0f);  // its outgoing one is set up for the linear interval after it
    EXPECT_EQ(c->keys[5].p0, 7.0f);
    EXPECT_EQ(c->keys[5].p3, 10.0f);
    // An unknown span type is TCB with all parameters 0.
    EXPECT_EQ(c->keys[6].p0, 0.0f);
    EXPECT_EQ(c->keys[6].p1, 0.0f);
    EXPECT_EQ(c->keys[6].p2, 0.0f);
}

TEST_F(CurveTest, TangentSetUpForTcbAndLinearIntervals) {
    EnvelopeCurve *tcb = curve({{0, 0}, {1, 1, "TCB "}});
    EXPECT_FLOAT_EQ(tcb->keys[0].tangentOut, 1.0f);
    EXPECT_FLOAT_EQ(tcb->keys[1].tangentIn, 1.0f);
    EXPECT_DOUBLE_EQ(curve_outgoing(&tcb->keys[0], &tcb->keys[1]), 1.0);
    EXPECT_DOUBLE_EQ(curve_incoming(&tcb->keys[0], &tcb->keys[1]), 1.0);

    // Linear intervals scale the tangents by the neighbouring interval lengths.
    EnvelopeCurve *line = curve({{0, 0}, {1, 2, "LINE"}, {3, 6, "LINE"}});
    EXPECT_FLOAT_EQ(line->keys[0].tangentOut, 2.0f);         // no previous key: d
    EXPECT_FLOAT_EQ(line->keys[1].tangentIn, 2.0f * 3.0f);   // d x (3 - 0) / (1 - 0)
    EXPECT_FLOAT_EQ(line->keys[1].tangentOut, 4.0f * 1.5f);  // d x (3 - 0) / (3 - 1)
    EXPECT_FLOAT_EQ(line->keys[2].tangentIn, 4.0f);          // no successor: d

    // Hermite without parameters: incoming tangent from the previous key.
    EnvelopeCurve *herm = curve({{0, 1}, {1, 4, "HERM"}});
    EXPECT_FLOAT_EQ(herm->keys[1].tangentIn, 3.0f);
    EXPECT_FLOAT_EQ(herm->keys[1].tangentOut, 0.0f);
}

TEST_F(CurveTest, PositionWithoutEnvelopeIsNotReadAndAnEmptyBodyGivesNoKeys) {
    EXPECT_EQ(curve_load(db, 0), nullptr);
    EXPECT_EQ(curve_load(db, -1), nullptr);
    const int32_t empty = db->operations.AddEnvelope(db, 1);  // an entry without a body
    EnvelopeCurve *none = curve_load(db, empty);
    ASSERT_NE(none, nullptr);
    curves.push_back(none);
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(none->current, nullptr);
    for (float t : {-5.0f, 0.0f, 3.0f}) EXPECT_EQ(curve_eval(none, t), 0.0f);
    EXPECT_EQ(curve_load(db, empty + 1), nullptr);
    EXPECT_EQ(db->lastError, DB_OK);
}

TEST_F(CurveTest, OutOfMemoryWhileLoadingIsReported) {
    const int32_t position = store_envelope(db, envelope_body({{0, 0}, {1, 1}, {2, 0}}));
    for (long fail = 0;; ++fail) {
        db->lastError = DB_OK;
        EnvelopeCurve *c = alloc_sweep::failing_at(fail, [&] { return curve_load(db, position); });
        if (c) {
            EXPECT_EQ(c->count, 3);
            curve_free(db, &c);
            break;
        }
        EXPECT_EQ(db->lastError, DB_ERR_MEMORY) << fail;
        ASSERT_LT(fail, 20);
    }
}

TEST_F(CurveTest, FreeClearsTheReferenceAndToleratesNone) {
    EnvelopeCurve *c = curve_load(db, store_envelope(db, envelope_body({{0, 0}})));
    ASSERT_NE(c, nullptr);
    curve_free(db, &c);
    EXPECT_EQ(c, nullptr);
    curve_free(db, &c);
    curve_free(db, nullptr);
}

// -- Evaluation inside the keys

TEST_F(CurveTest, NoKeysIsZeroAndOneKeyIsItsValueEverywhere) {
    EnvelopeCurve *none = curve({}, kConstant, kConstant);
    EnvelopeCurve *one = curve({{2, 7}}, kReset, kOffsetRepeat);
    for (float t : {-1e30f, -1.0f, 0.0f, 2.0f, 5.0f, 1e30f, kInf, -kInf, kNaN}) {
        EXPECT_EQ(curve_eval(none, t), 0.0f) << t;
        EXPECT_EQ(curve_eval(one, t), 7.0f) << t;
    }
    EXPECT_EQ(curve_eval(nullptr, 1.0f), 0.0f);
}

TEST_F(CurveTest, LinearAndStepIntervals) {
    EnvelopeCurve *line = curve({{0, 0, "LINE"}, {1, 10, "LINE"}});
    EXPECT_FLOAT_EQ(curve_eval(line, 0.25f), 2.5f);
    EXPECT_FLOAT_EQ(curve_eval(line, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(curve_eval(line, 1.0f), 10.0f);
    EnvelopeCurve *step = curve({{0, 0}, {1, 10, "STEP"}});
    for (float t : {0.0f, 0.25f, 0.5f, 0.999f, 1.0f}) EXPECT_EQ(curve_eval(step, t), 0.0f) << t;
}

TEST_F(CurveTest, TcbWithZeroParametersFollowsTheLineThroughTwoKeys) {
    EnvelopeCurve *c = curve({{0, 0, "TCB "}, {1, 1, "TCB ", {0, 0, 0}}});
    for (float t : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) EXPECT_FLOAT_EQ(curve_eval(c, t), t) << t;
}

TEST_F(CurveTest, TcbParametersShapeTheTangents) {
    // Tension 1 on both keys removes the tangents: h2 alone remains.
    EnvelopeCurve *c = curve({{0, 0, "TCB ", {1, 0, 0}}, {1, 1, "TCB ", {1, 0, 0}}});
    EXPECT_DOUBLE_EQ(curve_outgoing(&c->keys[0], &c->keys[1]), 0.0);
    EXPECT_DOUBLE_EQ(curve_incoming(&c->keys[0], &c->keys[1]), 0.0);
    EXPECT_FLOAT_EQ(curve_eval(c, 0.25f), 3 * 0.0625f - 2 * 0.015625f);
    // Three keys: the middle key's tangents blend both neighbours, scaled by
    // the interval lengths: out = (1 - 0) / (3 - 0) x ((1 - 0) + (4 - 1)).
    EnvelopeCurve *three = curve({{0, 0}, {1, 1}, {3, 4}});
    EXPECT_DOUBLE_EQ(curve_outgoing(&three->keys[0], &three->keys[1]), 1.0);
    EXPECT_DOUBLE_EQ(curve_incoming(&three->keys[0], &three->keys[1]), (1.0 / 3.0) * (1.0 + 3.0));
    EXPECT_DOUBLE_EQ(curve_outgoing(&three->keys[1], &three->keys[2]), (2.0 / 3.0) * (1.0 + 3.0));
}

TEST_F(CurveTest, HermiteAndBezierUseTheirStoredTangents) {
    // k0 without span: outgoing B x d = 1. k1 incoming = its first parameter, 2.
    // At u = 0.5: h2 = 0.5, h3 = 0.125, h4 = -0.125.
    for (const char *type : {"HERM", "BEZI"}) {
        EnvelopeCurve *c = curve({{0, 0}, {1, 1, type, {2, 0}}});
        EXPECT_FLOAT_EQ(curve_eval(c, 0.5f), 0.5f + 0.125f * 1 - 0.125f * 2) << type;
        // Both keys with tangents: outgoing of k0 is its second parameter.
        EnvelopeCurve *both = curve({{0, 0, type, {0, 3}}, {1, 1, type, {2, 0}}});
        EXPECT_FLOAT_EQ(curve_eval(both, 0.5f), 0.5f + 0.125f * 3 - 0.125f * 2) << type;
        EXPECT_FLOAT_EQ(curve_eval(both, 0.0f), 0.0f);
        EXPECT_FLOAT_EQ(curve_eval(both, 1.0f), 1.0f);
    }
}

TEST_F(CurveTest, Bez2FollowsItsControlPoints) {
    // Time controls at 1/3 and 2/3 make time linear in u; value controls 0
    // and 1 give 3u^2 - 2u^3.
    EnvelopeCurve *c = curve({{0, 0, "BEZ2", {0, 0, 1.0f / 3, 0}}, {1, 1, "BEZ2", {-1.0f / 3, 0, 0, 0}}});
    EXPECT_FLOAT_EQ(curve_eval(c, 0.5f), 0.5f);
    EXPECT_NEAR(curve_eval(c, 0.25f), 0.15625f, 2e-4);
    EXPECT_NEAR(curve_eval(c, 0.75f), 0.84375f, 2e-4);
    EXPECT_NEAR(curve_eval(c, 0.0f), 0.0f, 2e-4);
    EXPECT_NEAR(curve_eval(c, 1.0f), 1.0f, 2e-4);
    // Without a BEZ2 start key the first control point lies a third along
    // time and a third of the outgoing tangent up: (1/3, 1/3) for a TCB start.
    EnvelopeCurve *mixed = curve({{0, 0}, {1, 1, "BEZ2", {-1.0f / 3, -1.0f / 3, 0, 0}}});
    EXPECT_NEAR(curve_eval(mixed, 0.5f), 0.5f, 2e-4);
    EXPECT_NEAR(curve_eval(mixed, 0.25f), 0.25f, 2e-4);
}

TEST_F(CurveTest, BezierPieces) {
    EXPECT_DOUBLE_EQ(bezier_1d(0, 0, 1, 1, 0.5), 0.5);
    EXPECT_DOUBLE_EQ(bezier_1d(1, 2, 3, 4, 0.25), 1.75);
    const HermiteBasis h = hermite_basis(0.25);
    EXPECT_DOUBLE_EQ(h.h1 + h.h2, 1.0);
    EXPECT_DOUBLE_EQ(h.h3, 0.140625);
    EXPECT_DOUBLE_EQ(h.h4, -0.046875);
    EXPECT_NEAR(bezier_solve_u(0, 1.0 / 3, 2.0 / 3, 1, 0.3), 0.3, 1e-4);
}

TEST_F(CurveTest, Bez2BisectionEndsWhenTheToleranceIsOutOfReach) {
    // At times near 1e30 no u brings the time within 0.0001; the bisection
    // stops after its bounded halvings at the closest u it found.
    EXPECT_NEAR(bezier_solve_u(0, 1e30 / 3, 2e30 / 3, 1e30, 0.3e30), 0.3, 1e-12);
    // A time outside the interval's range pushes u to an end.
    EXPECT_NEAR(bezier_solve_u(0, 1.0 / 3, 2.0 / 3, 1, 5.0), 1.0, 1e-12);
    EnvelopeCurve *c = curve({{0, 0, "BEZ2", {0, 0, 1e29f, 0}}, {1e30f, 1, "BEZ2", {-1e29f, 0, 0, 0}}});
    const float v = curve_eval(c, 5e29f);
    EXPECT_TRUE(std::isfinite(v));
    EXPECT_GT(v, 0.0f);
    EXPECT_LT(v, 1.0f);
}

TEST_F(CurveTest, ContinuityAcrossKeysWhereTheShapeSaysSo) {
    // Unevenly spaced keys.
    const float times[] = {0, 1, 3, 3.5f, 6};
    const float values[] = {0, 2, -1, 4, 4.5f};
    auto make = [&](const char *type, std::initializer_list<float> parameters) {
        return curve({{times[0], values[0], type, parameters},
                      {times[1], values[1], type, parameters},
                      {times[2], values[2], type, parameters},
                      {times[3], values[3], type, parameters},
                      {times[4], values[4], type, parameters}});
    };
    EnvelopeCurve *tcb = make("TCB ", {0, 0, 0});
    EnvelopeCurve *herm = make("HERM", {1.5f, 1.5f});  // equal incoming and outgoing tangents
    EnvelopeCurve *line = make("LINE", {});
    EnvelopeCurve *step = make("STEP", {});
    const float h = 1e-3f;
    for (int k = 1; k < 4; ++k) {
        const float t = times[k];
        for (EnvelopeCurve *c : {tcb, herm, line}) {
            EXPECT_NEAR(curve_eval(c, t), values[k], 1e-5) << k;
            EXPECT_NEAR(curve_eval(c, t - h), values[k], 0.05) << k;
            EXPECT_NEAR(curve_eval(c, t + h), values[k], 0.05) << k;
        }
        // Slopes on both sides agree for TCB with zero parameters and for
        // Hermite keys whose two tangents are equal.
        for (EnvelopeCurve *c : {tcb, herm}) {
            const double left = (curve_eval(c, t) - curve_eval(c, t - h)) / h;
            const double right = (curve_eval(c, t + h) - curve_eval(c, t)) / h;
            EXPECT_NEAR(left, right, 0.05 * (1 + std::fabs(left))) << k;
        }
        // A step holds the earlier value up to and at the key, then jumps.
        EXPECT_EQ(curve_eval(step, t), values[k - 1]) << k;
        EXPECT_EQ(curve_eval(step, t + h), values[k]) << k;
    }
    // The linear shape bends at keys: its slopes differ on both sides of key 1.
    const double left = (curve_eval(line, 1.0f) - curve_eval(line, 1.0f - h)) / h;
    const double right = (curve_eval(line, 1.0f + h) - curve_eval(line, 1.0f)) / h;
    EXPECT_NEAR(left, 2.0, 0.01);
    EXPECT_NEAR(right, -1.5, 0.01);
}

// -- Before the first and after the last key

struct BehaviourCase {
    int behaviour;
    float time;
    float expected;
};

TEST_F(CurveTest, BehavioursBeforeAndAfterALinearPair) {
    // Keys (0, 4) and (2, 10), linear: inside, v = 4 + 3t.
    const BehaviourCase cases[] = {
        {kReset, -1, 0},          {kReset, 3, 0},
        {kConstant, -1, 4},       {kConstant, 3, 10},
        {kRepeat, -1, 7},         {kRepeat, -0.5f, 8.5f},    {kRepeat, 3, 7},       {kRepeat, 4.5f, 5.5f},
        {kRepeat, 5, 7},          {kRepeat, 4, 10},          {kRepeat, -2, 4},
        {kOscillate, -0.5f, 5.5f}, {kOscillate, -2.5f, 8.5f}, {kOscillate, 2.5f, 8.5f},
        {kOscillate, 4.5f, 5.5f}, {kOscillate, 4, 4},        {kOscillate, 6, 10},
        {kOffsetRepeat, 3, 13},   {kOffsetRepeat, -1, 1},    {kOffsetRepeat, 7, 25}, {kOffsetRepeat, -5, -11},
        {kLinear, -1, 1},         {kLinear, 3, 13},
    };
    for (const BehaviourCase &test : cases) {
        EnvelopeCurve *c = curve({{0, 4}, {2, 10, "LINE"}}, test.behaviour, test.behaviour);
        EXPECT_FLOAT_EQ(curve_eval(c, test.time), test.expected)
            << "behaviour " << test.behaviour << " at " << test.time;
    }
}

TEST_F(CurveTest, SpecExamplesOfTheRepeatingBehaviours) {
    EnvelopeCurve *plain = curve({{0, 0}, {2, 3, "TCB "}});
    EnvelopeCurve *repeat = curve({{0, 0}, {2, 3, "TCB "}}, kRepeat, kRepeat);
    EnvelopeCurve *oscillate = curve({{0, 0}, {2, 3, "TCB "}}, kOscillate, kOscillate);
    EXPECT_EQ(curve_eval(repeat, 5.0f), curve_eval(plain, 1.0f));
    EXPECT_EQ(curve_eval(oscillate, 2.5f), curve_eval(plain, 1.5f));
    EXPECT_EQ(curve_eval(oscillate, 4.5f), curve_eval(plain, 0.5f));
    EnvelopeCurve *offset = curve({{0, 0}, {2, 10}}, kOffsetRepeat, kOffsetRepeat);
    EnvelopeCurve *inside = curve({{0, 0}, {2, 10}});
    EXPECT_FLOAT_EQ(curve_eval(offset, 3.0f), curve_eval(inside, 1.0f) + 10.0f);
}

TEST_F(CurveTest, LinearBehaviourContinuesTheEndSlopePerUnitOfTime) {
    // A first key of shape 3: the line through the first two keys.
    EnvelopeCurve *first_line = curve({{0, 4, "LINE"}, {2, 10, "LINE"}}, kLinear, kLinear);
    EXPECT_FLOAT_EQ(curve_eval(first_line, -1.0f), 1.0f);
    // TCB keys two units apart: the tangent (2 per interval) is a slope of 1.
    EnvelopeCurve *tcb = curve({{0, 0}, {2, 2}}, kLinear, kLinear);
    EXPECT_FLOAT_EQ(curve_eval(tcb, -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(curve_eval(tcb, 3.0f), 3.0f);
    // With one-unit intervals the tangent is the slope itself.
    EnvelopeCurve *unit = curve({{0, 0}, {1, 3}}, kLinear, kLinear);
    EXPECT_FLOAT_EQ(curve_eval(unit, -2.0f), -6.0f);
    EXPECT_FLOAT_EQ(curve_eval(unit, 2.0f), 6.0f);
}

TEST_F(CurveTest, OscillationMirrorsInsideKeysThatDoNotStartAtZero) {
    EnvelopeCurve *c = curve({{10, 0}, {12, 10, "LINE"}}, kOscillate, kOscillate);
    EXPECT_FLOAT_EQ(curve_eval(c, 12.5f), 7.5f);  // like 11.5
    EXPECT_FLOAT_EQ(curve_eval(c, 14.5f), 2.5f);  // like 10.5
    EXPECT_FLOAT_EQ(curve_eval(c, 9.5f), 2.5f);   // like 10.5
}

// The repeating behaviours as the spec's loops describe them, one period at
// a time in single precision; a curve whose first key is at time 0.
float looped_time(float t, float first, float last, int behaviour, bool before, float *offset, float delta) {
    const float len = last - first;
    int additions = 0;
    if (before) {
        while (t < first) {
            t += len;
            ++additions;
            if (behaviour == kOffsetRepeat) *offset -= delta;
        }
    } else {
        while (t > last) {
            t -= len;
            ++additions;
            if (behaviour == kOffsetRepeat) *offset += delta;
        }
    }
    if (behaviour == kOscillate && additions % 2) t = len - t;
    return t;
}

TEST_F(CurveTest, PeriodsCountedArithmeticallyMatchTheLoop) {
    for (int behaviour : {kRepeat, kOscillate, kOffsetRepeat}) {
        EnvelopeCurve *c = curve({{0, 1}, {0.75f, 3, "TCB "}, {2.5f, -2, "TCB "}}, behaviour, behaviour);
        EnvelopeCurve *inside = curve({{0, 1}, {0.75f, 3, "TCB "}, {2.5f, -2, "TCB "}});
        for (float t = -40.0f; t <= 40.0f; t += 0.3125f) {
            if (t >= 0.0f && t <= 2.5f) continue;
            float offset = 0.0f;
            const float mapped = looped_time(t, 0.0f, 2.5f, behaviour, t < 0.0f, &offset, -3.0f);
            EXPECT_NEAR(curve_eval(c, t), curve_eval(inside, mapped) + offset, 1e-4)
                << "behaviour " << behaviour << " at " << t;
        }
    }
}

TEST_F(CurveTest, HugeAndNonFiniteTimesGiveFiniteValuesQuickly) {
    for (int behaviour : {kReset, kConstant, kRepeat, kOscillate, kOffsetRepeat, kLinear, 6, 200}) {
        EnvelopeCurve *c = curve({{0, 1}, {0.1f, 5, "TCB "}, {0.3f, 2, "BEZ2", {-0.1f, 0, 0, 0}}, {0.7f, -3, "LINE"}},
                                 behaviour, behaviour);
        for (float t : {kNaN, kInf, -kInf, FLT_MAX, -FLT_MAX, 1e30f, -1e30f, 3e9f, -3e9f}) {
            const float v = curve_eval(c, t);
            EXPECT_TRUE(std::isfinite(v)) << "behaviour " << behaviour << " at " << t;
            expect_current_in_range(c);
        }
    }
    // Offset repeat grows without bound; it stops at the largest float.
    EnvelopeCurve *growing = curve({{0, 0}, {1, 1}}, kOffsetRepeat, kOffsetRepeat);
    EXPECT_EQ(curve_eval(growing, kInf), FLT_MAX);
    EXPECT_EQ(curve_eval(growing, -kInf), -FLT_MAX);
    EXPECT_FLOAT_EQ(curve_eval(growing, 1e9f), 1e9f);
}

TEST_F(CurveTest, ManyPeriodsAwayKeepTheirPhase) {
    EnvelopeCurve *inside = curve({{0, 0}, {2, 10, "LINE"}});
    EnvelopeCurve *repeat = curve({{0, 0}, {2, 10, "LINE"}}, kRepeat, kRepeat);
    EnvelopeCurve *oscillate = curve({{0, 0}, {2, 10, "LINE"}}, kOscillate, kOscillate);
    EnvelopeCurve *offset = curve({{0, 0}, {2, 10, "LINE"}}, kOffsetRepeat, kOffsetRepeat);
    const float far = 2000000.5f;  // one million periods after time 0.5
    EXPECT_FLOAT_EQ(curve_eval(repeat, far), curve_eval(inside, 0.5f));
    EXPECT_FLOAT_EQ(curve_eval(oscillate, far), curve_eval(inside, 0.5f));        // an even count
    EXPECT_FLOAT_EQ(curve_eval(oscillate, far + 2.0f), curve_eval(inside, 1.5f));  // an odd one
    EXPECT_FLOAT_EQ(curve_eval(offset, far), 2.5f + 1e6f * 10.0f);
    EXPECT_FLOAT_EQ(curve_eval(repeat, -far), curve_eval(inside, 1.5f));
}

TEST_F(CurveTest, ZeroLengthEnvelopeRepeatsAsConstant) {
    for (int behaviour : {kRepeat, kOscillate, kOffsetRepeat}) {
        EnvelopeCurve *c = curve({{1, 3}, {1, 7}}, behaviour, behaviour);
        EXPECT_EQ(curve_eval(c, 0.0f), 3.0f);
        EXPECT_EQ(curve_eval(c, 5.0f), 7.0f);
        EXPECT_EQ(curve_eval(c, kInf), 7.0f);
        // A last key earlier than the first: no period either.
        EnvelopeCurve *backwards = curve({{2, 3}, {1, 7}}, behaviour, behaviour);
        EXPECT_EQ(curve_eval(backwards, 0.0f), 3.0f);
        EXPECT_EQ(curve_eval(backwards, 5.0f), 7.0f);
    }
    // An interval of no length evaluates at its start (u = 0): the first
    // interval is the one a time equal to both its keys falls in.
    EnvelopeCurve *jump = curve({{1, 3}, {1, 7, "TCB "}, {2, 9}});
    EXPECT_EQ(curve_eval(jump, 1.0f), 3.0f);
    EXPECT_EQ(jump->current, &jump->keys[0]);
    EnvelopeCurve *step = curve({{1, 3}, {1, 7, "STEP"}, {2, 9, "LINE"}});
    EXPECT_EQ(curve_eval(step, 1.0f), 3.0f);
}

TEST_F(CurveTest, BehaviourAboveFiveExtrapolatesTheEndIntervals) {
    EnvelopeCurve *c = curve({{0, 0, "LINE"}, {1, 10, "LINE"}, {2, 30, "LINE"}}, 9, 7);
    EXPECT_FLOAT_EQ(curve_eval(c, 3.0f), 50.0f);
    expect_current_in_range(c);
    EXPECT_FLOAT_EQ(curve_eval(c, -1.0f), -10.0f);
    expect_current_in_range(c);
}

TEST_F(CurveTest, NaNTimeIsTheFirstKeysTime) {
    EnvelopeCurve *c = curve({{1, 5, "LINE"}, {2, 9, "LINE"}}, kRepeat, kRepeat);
    EXPECT_EQ(curve_eval(c, kNaN), 5.0f);
}

// -- The cached key

TEST_F(CurveTest, CachedKeyWalksForwardAndEarlierTimesRestart) {
    std::initializer_list<Key> keys = {{0, 0}, {1, 3}, {2, -1}, {4, 2, "LINE"}, {5, 5, "STEP"}, {7, 1, "HERM", {1, 1}}};
    EnvelopeCurve *c = curve(keys);
    EXPECT_FLOAT_EQ(curve_eval(c, 0.5f), curve_eval(c, 0.5f));
    curve_eval(c, 4.5f);
    EXPECT_EQ(c->current, &c->keys[3]);
    curve_eval(c, 6.0f);
    EXPECT_EQ(c->current, &c->keys[4]);
    // Each time evaluated after others gives what a fresh curve gives.
    for (float t : {6.5f, 0.25f, 3.0f, 1.5f, 6.9f, 0.0f, 7.0f, 2.0f}) {
        EnvelopeCurve *fresh = curve(keys);
        EXPECT_EQ(curve_eval(c, t), curve_eval(fresh, t)) << t;
    }
}

TEST_F(CurveTest, LongCurvesAgreeWhateverTheOrderOfEvaluation) {
    // 2000 keys at uneven times; increasing, decreasing and scattered times
    // (binary search from the first key) give the same values.
    Body body;
    std::vector<float> times;
    float t = 0.0f;
    for (int i = 0; i < 2000; ++i) {
        t += 0.25f + static_cast<float>((i * 7919) % 13) * 0.125f;
        times.push_back(t);
        body.sub("KEY ", Body().f4(t).f4(static_cast<float>((i * 31) % 17)));
        body.sub("SPAN", Body().id(i % 3 ? "TCB " : "LINE"));
    }
    EnvelopeCurve *walking = curve_load(db, store_envelope(db, body));
    EnvelopeCurve *jumping = curve_load(db, store_envelope(db, body));
    curves.push_back(walking);
    curves.push_back(jumping);
    std::vector<float> samples;
    for (size_t i = 0; i + 1 < times.size(); i += 3) samples.push_back((times[i] + times[i + 1]) / 2);
    std::vector<float> forward;
    for (float s : samples) forward.push_back(curve_eval(walking, s));
    for (size_t i = samples.size(); i-- > 0;) EXPECT_EQ(curve_eval(walking, samples[i]), forward[i]) << i;
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t j = (i * 104729) % samples.size();
        EXPECT_EQ(curve_eval(jumping, samples[j]), forward[j]) << j;
    }
}

}  // namespace

// -- Keys out of time order, history and sharing

// The walk from the first key over LINE keys, done the plain way.
double walked_value(const std::vector<std::pair<float, float>> &keys, double t) {
    size_t k0 = 0;
    while (k0 + 1 < keys.size() && keys[k0 + 1].first < t) ++k0;
    if (k0 + 1 >= keys.size()) k0 = keys.size() - 2;
    const double t0 = keys[k0].first, t1 = keys[k0 + 1].first;
    const double u = t1 != t0 ? (t - t0) / (t1 - t0) : 0.0;
    return keys[k0].second + (static_cast<double>(keys[k0 + 1].second) - keys[k0].second) * u;
}

TEST_F(CurveTest, KeysOutOfOrderFollowTheWalkFromTheFirstKeyWhateverWasAskedBefore) {
    const std::vector<std::pair<float, float>> keys = {{0, 0}, {6, 3}, {2, 9}, {9, 1}, {4, 4},
                                                        {8, 7}, {1, 2}, {10, 5}, {7, 8}, {11, 6}};
    EnvelopeCurve *c = curve({{0, 0, "LINE"}, {6, 3, "LINE"}, {2, 9, "LINE"}, {9, 1, "LINE"}, {4, 4, "LINE"},
                              {8, 7, "LINE"}, {1, 2, "LINE"}, {10, 5, "LINE"}, {7, 8, "LINE"}, {11, 6, "LINE"}});
    // Each time asked fresh, after every other time, in both orders.
    std::vector<float> times;
    for (float t = 0.25f; t < 11.0f; t += 0.5f) times.push_back(t);
    for (int pass = 0; pass < 2; ++pass) {
        for (float t : times) {
            for (float before : times) {
                curve_eval(c, before);
                EXPECT_FLOAT_EQ(curve_eval(c, t), static_cast<float>(walked_value(keys, t))) << t << " after " << before;
            }
            expect_current_in_range(c);
        }
        std::reverse(times.begin(), times.end());
    }
    // The walk passes 6 and 2 and stops before 9: 7.5 lies between the keys
    // at 2 and 9, however far a search over sorted times would look.
    EXPECT_FLOAT_EQ(curve_eval(c, 7.5f), 9.0f + (1.0f - 9.0f) * (7.5f - 2.0f) / (9.0f - 2.0f));
}

TEST_F(CurveTest, TimeOfAKeyGivesTheSameValueFromAnyCachedKey) {
    // At the time of a STEP key the walk stops before it: the earlier value.
    EnvelopeCurve *c = curve({{0, 0}, {1, 10, "STEP"}, {2, 20, "STEP"}, {3, 30, "STEP"}});
    for (float before : {0.5f, 1.5f, 2.5f, 3.0f})
        for (float t : {1.0f, 2.0f}) {
            curve_eval(c, before);
            EXPECT_EQ(curve_eval(c, t), t == 1.0f ? 0.0f : 10.0f) << t << " after " << before;
        }
}

TEST_F(CurveTest, EveryReferenceToAnEnvelopeSharesItsKeysUntilTheBodyIsStoredAgain) {
    const int32_t position = store_envelope(db, envelope_body({{0, 0, "LINE"}, {1, 10, "LINE"}}));
    EnvelopeCurve *a = curve_load(db, position);
    EnvelopeCurve *b = curve_load(db, position);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    curves.push_back(a);
    curves.push_back(b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->keys, b->keys);
    // Each curve keeps its own current key.
    EXPECT_FLOAT_EQ(curve_eval(a, 0.5f), 5.0f);
    EXPECT_EQ(b->current, &b->keys[0]);

    const Body other = envelope_body({{0, 1, "LINE"}, {1, 3, "LINE"}, {2, 5, "LINE"}});
    ASSERT_EQ(db->operations.SetEnvelopeData(db, position, static_cast<int32_t>(other.size()), other.bytes.data()),
              DB_OK);
    EnvelopeCurve *c = curve_load(db, position);
    ASSERT_NE(c, nullptr);
    curves.push_back(c);
    EXPECT_NE(c->keys, a->keys);
    EXPECT_EQ(c->count, 3);
    EXPECT_FLOAT_EQ(curve_eval(c, 0.5f), 2.0f);
    // The earlier curves keep theirs, whatever is released first.
    curve_free(db, &curves[curves.size() - 3]);
    EXPECT_FLOAT_EQ(curve_eval(b, 0.25f), 2.5f);
    curve_cache_release(db);
    EXPECT_FLOAT_EQ(curve_eval(b, 0.75f), 7.5f);
    EXPECT_FLOAT_EQ(curve_eval(c, 1.5f), 4.0f);
}
