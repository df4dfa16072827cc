// TIM2 model through its registers: the firmware's 0.5 s time base, UG and
// its flags, preload of PSC and ARR, one-pulse mode, the interrupt line.
#include "fixed_clock_soc_test.h"
#include "peripherals/general_timer_registers.h"
#include "tolvenor/mcu/general_timer.h"

namespace tolvenor::mcu {
namespace {

using namespace tim;
using namespace devices;
using testing::FixedClockSocTest;

// Programs the timer through its registers, moves virtual time to chosen instants and compares the
// count, the update flag and the predicted next overflow with values worked out by hand. Most
// cases share one time base, set up with the counter stopped and its update flag set, so a test
// that waits for an overflow clears the flag before it starts the counter. Time moves only when a
// test advances the event queue, which makes exact checks possible, down to one nanosecond before
// an update.
constexpr int kIrq = 28;

class TimerTest : public FixedClockSocTest {
public:
    GeneralTimer tim{soc, GeneralTimer::tim2()};

    bool uif() const { return (tim.peek(SR::offset) & UIF::mask) != 0; }
    void clear_uif() { tim.write(SR::offset, ~UIF::mask, 4); } // the usual rc_w0 idiom, accepted
    // The time base as the firmware sets it up: 84 MHz / 8400 = 10 kHz, 5000 counts.
    void time_base(std::uint32_t cr1 = ARPE::mask) {
        // This write also clears CEN, so the counter stands until start(). ARPE has to be in force
        // before ARR is written if the test is about preload.
        tim.write(CR1::offset, cr1, 4);
        tim.write(ARR::offset, 4999, 4);
        tim.write(PSC::offset, 8399, 4);
        // PSC is buffered, so the new divider would wait for an overflow without this forced
        // update. UG also zeroes the counter and, with URS and UDIS clear, sets UIF.
        tim.write(EGR::offset, UG::mask, 4);
    }
    // Keeps the other CR1 bits, so ARPE or OPM chosen in time_base() survives the start.
    void start() { tim.write(CR1::offset, tim.peek(CR1::offset) | CEN::mask, 4); }
};

TEST_F(TimerTest, ResetValues) {
    for (auto off : {CR1::offset, DIER::offset, SR::offset, CNT::offset, PSC::offset, ARR::offset}) {
        EXPECT_EQ(tim.peek(off), 0u) << off;
    }
    EXPECT_FALSE(tim.next_overflow());
}

TEST_F(TimerTest, FirmwareTimeBaseOverflowsEveryHalfSecond) {
    time_base();
    EXPECT_TRUE(uif()) << "UG leaves UIF set";
    clear_uif();
    start();
    events.advance_to(250_ms);
    EXPECT_EQ(tim.read(CNT::offset, 4), 2500u);
    // One nanosecond before the update the count is still 4999, the last of the 5000 counts 0 to
    // 4999.
    events.advance_to(500_ms - 1);
    EXPECT_FALSE(uif());
    EXPECT_EQ(tim.read(CNT::offset, 4), 4999u);
    events.advance_to(500_ms);
    EXPECT_TRUE(uif());
    EXPECT_EQ(tim.read(CNT::offset, 4), 0u);
    clear_uif();
    EXPECT_EQ(tim.next_overflow(), 1000_ms);
    events.advance_to(10'000_ms);
    EXPECT_EQ(tim.next_overflow(), 10'500_ms) << "no drift over twenty periods";
    expect_no_reports();
}

// Clocked from ETR (ECE) or from a trigger input (SMS = 111): nothing on the
// bench drives them, so the counter stands and no update comes; back on the
// internal clock it counts on from where it stood.
TEST_F(TimerTest, AnExternalClockNobodyDrivesLeavesTheCounterStanding) {
    for (const std::uint32_t smcr : {ECE::mask, kSmsExternalClock}) {
        tim.reset();
        time_base();
        clear_uif();
        tim.write(SMCR::offset, smcr, 4);
        start();
        // Four periods' worth of time, enough for updates to show if the internal clock still
        // reached the counter.
        events.advance_by(2'000_ms);
        EXPECT_EQ(tim.read(CNT::offset, 4), 0u) << smcr;
        EXPECT_FALSE(uif()) << smcr;
        tim.write(SMCR::offset, 0, 4);
        // The counter stood at 0, so exactly one full period is needed. The step is relative
        // because the second pass does not begin at time zero.
        events.advance_by(500_ms);
        EXPECT_TRUE(uif()) << smcr;
    }
    expect_no_reports();
    // Comes after the no-report check because this write is expected to be reported.
    tim.write(SMCR::offset, 5, 4); // gated mode
    EXPECT_TRUE(reporter.has(ReportKind::NotModelled, "slave mode 5"));
}

TEST_F(TimerTest, UpdateGenerationFlagDependsOnUrsAndUdis) {
    struct Case {
        std::uint32_t cr1;
        bool uif;
        std::uint32_t psc_after; // the shadow is loaded unless UDIS
    };
    // Plain UG sets UIF and loads the prescaler; URS suppresses only the flag; UDIS suppresses
    // both, so the divider stays at its reset value of 1.
    const Case cases[] = {{0, true, 9}, {URS::mask, false, 9}, {UDIS::mask, false, 0}};
    for (const auto &c : cases) {
        tim.reset();
        tim.write(CR1::offset, c.cr1, 4);
        tim.write(PSC::offset, 9, 4);
        tim.write(CNT::offset, 77, 4);
        tim.write(EGR::offset, UG::mask, 4);
        EXPECT_EQ(uif(), c.uif) << c.cr1;
        EXPECT_EQ(tim.read(CNT::offset, 4), 0u) << "UG re-initialises the counter either way";
        // The active prescaler shows in the counting rate: 84 MHz / (PSC + 1).
        tim.write(ARR::offset, 1000, 4);
        start();
        // 10 us at 84 MHz is 840 clocks, or 84 counts when divided by 10. Both stay below the
        // reload value of 1000, so no wrap blurs the result.
        events.advance_by(10'000); // 840 timer clocks
        EXPECT_EQ(tim.read(CNT::offset, 4), c.psc_after == 9 ? 84u : 840u) << c.cr1;
        tim.write(CR1::offset, 0, 4);
    }
    expect_no_reports();
}

TEST_F(TimerTest, AutoReloadPreloadDefersANewPeriodToTheNextUpdate) {
    time_base(ARPE::mask);
    start();
    events.advance_to(100_ms);
    tim.write(ARR::offset, 999, 4); // 0.1 s periods from the next update on
    // The active reload value is still 4999, so the running period keeps its end. The 1000-count
    // period, 100 ms long, starts at that update.
    EXPECT_EQ(tim.next_overflow(), 500_ms);
    events.advance_to(500_ms);
    EXPECT_EQ(tim.next_overflow(), 600_ms);

    tim.write(CR1::offset, CEN::mask, 4); // ARPE off: ARR takes effect at once
    events.advance_to(550_ms);
    // 50 ms into the period the count is 500. With the new limit active at once, 4500 counts
    // remain, which is 450 ms more.
    tim.write(ARR::offset, 4999, 4);
    EXPECT_EQ(tim.next_overflow(), 1000_ms);
    expect_no_reports();
}

TEST_F(TimerTest, PrescalerIsAlwaysPreloaded) {
    // ARPE is left off to show that the buffering of PSC does not depend on it.
    time_base(0);
    start();
    tim.write(PSC::offset, 839, 4); // ten times faster, but only after the update
    EXPECT_EQ(tim.next_overflow(), 500_ms);
    events.advance_to(500_ms);
    // 84 MHz / 840 is 100 kHz, so 5000 counts now take 50 ms.
    EXPECT_EQ(tim.next_overflow(), 550_ms);
}

TEST_F(TimerTest, OnePulseModeStopsAtTheUpdate) {
    time_base(OPM::mask);
    start();
    events.advance_to(600_ms);
    EXPECT_FALSE(tim.peek(CR1::offset) & CEN::mask);
    // A counter still running would show 1000 here, 100 ms after the update.
    EXPECT_EQ(tim.read(CNT::offset, 4), 0u);
    EXPECT_FALSE(tim.next_overflow());
}

TEST_F(TimerTest, StoppedCounterHoldsItsValue) {
    time_base();
    start();
    events.advance_to(100_ms);
    tim.write(CR1::offset, ARPE::mask, 4);
    events.advance_to(900_ms);
    EXPECT_EQ(tim.read(CNT::offset, 4), 1000u);
    EXPECT_TRUE(tim.read_is_stable(CNT::offset));
    start();
    EXPECT_FALSE(tim.read_is_stable(CNT::offset));
    // Counting resumes from 1000, so 4000 counts remain; the 800 ms spent stopped do not count.
    EXPECT_EQ(tim.next_overflow(), 900_ms + 400_ms);
}

TEST_F(TimerTest, ClockChangeKeepsTheCountAndRescalesTheRest) {
    time_base();
    start();
    events.advance_to(100_ms); // 1000 counts at 10 kHz
    clocks.apb1_timer = 42'000'000;
    // Changing the fixed clock's field notifies nobody, so the test has to tell the timer. It must
    // keep the counts made at the old rate and apply the new one only from this instant.
    tim.clocks_changed();
    EXPECT_EQ(tim.read(CNT::offset, 4), 1000u);
    EXPECT_EQ(tim.next_overflow(), 100_ms + 800_ms) << "4000 counts at 5 kHz";
}

TEST_F(TimerTest, InterruptLineIsUpdateFlagAndEnable) {
    time_base();
    EXPECT_FALSE(irqs.high(kIrq));
    // The line follows UIF and UIE as a level: setting the enable with the flag already up raises
    // it, and dropping either one lowers it.
    tim.write(DIER::offset, UIE::mask, 4);
    EXPECT_TRUE(irqs.high(kIrq)) << "the flag UG left is taken at once";
    clear_uif();
    EXPECT_FALSE(irqs.high(kIrq));
    start();
    events.advance_to(500_ms);
    EXPECT_TRUE(irqs.high(kIrq));
    tim.write(DIER::offset, 0, 4);
    EXPECT_FALSE(irqs.high(kIrq));
}

TEST_F(TimerTest, StrictReports) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas capture nothing and reach the timer and clocks
        // through the fixture argument.
        void (*act)(TimerTest &);
        ReportKind kind;
        const char *fragment;
    };
    const Case cases[] = {
        {"clock off",
         [](TimerTest &t) {
             t.clocks.off.insert(ClockGate::TIM2);
             t.tim.write(PSC::offset, 1, 4);
         },
         ReportKind::NotHonoured, "TIM2: write to PSC while its clock is off"},
        {"reserved CR1 bit", [](TimerTest &t) { t.tim.write(CR1::offset, 1u << 10, 4); }, ReportKind::NotHonoured,
         "TIM2.CR1: reserved bits"},
        {"down-counting", [](TimerTest &t) { t.tim.write(CR1::offset, DIR::mask, 4); }, ReportKind::NotModelled,
         "TIM2.CR1"},
        {"compare interrupt", [](TimerTest &t) { t.tim.write(DIER::offset, 1u << 1, 4); }, ReportKind::NotModelled,
         "TIM2.DIER"},
        {"no register (RCR)", [](TimerTest &t) { t.tim.write(0x30, 0, 4); }, ReportKind::NotHonoured,
         "TIM2: write at offset 0x00000030, where there is no register"},
    };
    for (const auto &c : cases) {
        // Reports, clock gates and registers are put back before each case, so a report left by an
        // earlier case cannot satisfy a later one, and the switched-off TIM2 clock does not carry
        // over.
        reporter.entries.clear();
        clocks.off.clear();
        tim.reset();
        c.act(*this);
        EXPECT_TRUE(reporter.has(c.kind, c.fragment)) << c.what << "\n" << reporter.all();
    }
}

} // namespace
} // namespace tolvenor::mcu
