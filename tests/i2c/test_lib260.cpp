// LibKelvaro260 against a simulated FT260.
#include "KvSimFt260.h"
#include "LibKelvaro260.h"

#include <gtest/gtest.h>

#include <numeric>
#include <set>

namespace {
// Sim is shared by the test and by the transports the factory makes, so a test can script the chip
// and inspect its traffic while the library drives it.
struct Lib260 : ::testing::Test {
    std::shared_ptr<TSimFt260> Sim = std::make_shared<TSimFt260>();
    FT260_HANDLE H = nullptr;
    void SetUp() override {
        // The factory has to be in place before the open below. Another path gives no transport,
        // which the failure test uses to get FT260_DEVICE_OPEN_FAIL.
        kv260::SetTransportFactory([sim = Sim](const std::string& path) {
            return path == "/dev/hidraw-ft" ? std::make_unique<TSimTransport>(sim) : nullptr;
        });
        // A short bound keeps the timeout cases quick. It belongs to the library and not to the
        // handle, so TearDown sets 3000 ms again.
        kv260::SetTransferTimeout(std::chrono::milliseconds(300));
        ASSERT_EQ(FT260_OpenByDevicePath(L"/dev/hidraw-ft", &H), FT260_OK);
        ASSERT_EQ(FT260_I2CMaster_Init(H, 200), FT260_OK);
        // Init has already sent feature reports; they are dropped so that a test sees its own
        // traffic.
        Sim->Clear();
    }
    void TearDown() override {
        FT260_Close(H);
        kv260::SetTransportFactory(nullptr);
        kv260::SetTransferTimeout(std::chrono::milliseconds(3000));
    }
};

TEST_F(Lib260, InitResetsEnablesI2CAndSetsTheClock) {
    Sim->Clear();
    ASSERT_EQ(FT260_I2CMaster_Init(H, 400), FT260_OK);
    // The comparison fixes the order as well as the bytes. The clock goes low byte first: 400 is
    // 0x0190, sent as 0x90, 0x01.
    const std::vector<std::vector<uint8_t>> expected = {
        {0xA1, 0x20}, {0xA1, 0x02, 0x01}, {0xA1, 0x22, 0x90, 0x01}};
    EXPECT_EQ(Sim->Features, expected);
    EXPECT_EQ(FT260_I2CMaster_Init(H, 10), FT260_INVALID_PARAMETER);
}

// A report holds 4 header bytes and up to 60 of data, so 100 bytes go out as 60 + 40.
TEST_F(Lib260, LongWriteIsSplitIntoReportsOfSixty) {
    std::vector<uint8_t> data(100);
    std::iota(data.begin(), data.end(), uint8_t(0x10));
    Sim->BusyPolls = 3; // the chip is still busy for a while
    uint32_t written = 0;
    ASSERT_EQ(FT260_I2CMaster_Write(H, 0x40, FT260_I2C_START_AND_STOP, data.data(), 100, &written),
              FT260_OK);
    EXPECT_EQ(written, 100u);
    const auto reports = Sim->ReportsSent();
    ASSERT_EQ(reports.size(), 2u);
    // The report id follows the payload length. Both ids here fit 0xD0 + (length - 1) / 4: 60
    // gives 0xDE and 40 gives 0xD9.
    EXPECT_EQ(reports[0][0], 0xDE);
    EXPECT_EQ(reports[0].size(), 64u);
    EXPECT_EQ(reports[0][1], 0x40);
    // START is in the first report and STOP in the last, so the bus is held between them.
    EXPECT_EQ(reports[0][2], FT260_I2C_START);
    EXPECT_EQ(reports[0][3], 60);
    EXPECT_EQ(reports[1][0], 0xD9);
    EXPECT_EQ(reports[1][2], FT260_I2C_STOP);
    EXPECT_EQ(reports[1][3], 40);
    EXPECT_EQ(std::vector<uint8_t>(reports[1].begin() + 4, reports[1].begin() + 44),
              std::vector<uint8_t>(data.begin() + 60, data.end()));
    // The first byte selected register 0x10; the rest landed from there on.
    EXPECT_EQ(Sim->Regs[0x10], 0x11);
    // data[k] is 0x10 + k and lands in register 0x10 + k - 1, so the last byte, data[99], is in
    // register 0x10 + 98.
    EXPECT_EQ(Sim->Regs[0x10 + 98], 0x10 + 99);
}

TEST_F(Lib260, ReadIsReassembledFromInputReports) {
    // Register r holds 255 - r, so a lost, repeated or swapped byte shows in the comparison below.
    for (int k = 0; k < 256; ++k)
        Sim->Regs[size_t(k)] = uint8_t(255 - k);
    uint8_t reg = 0x20;
    uint32_t n = 0;
    // START without STOP leaves the transaction open for the read.
    ASSERT_EQ(FT260_I2CMaster_Write(H, 0x40, FT260_I2C_START, &reg, 1, &n), FT260_OK);
    // Stale input from before is not taken for data.
    Sim->In.push_back({0xD0, 2, 0xEE, 0xEE, 0, 0});
    std::vector<uint8_t> buf(130, 0);
    ASSERT_EQ(FT260_I2CMaster_Read(H, 0x40, FT260_I2C_STOP, buf.data(), 130, &n), FT260_OK);
    EXPECT_EQ(n, 130u);
    for (int k = 0; k < 130; ++k)
        ASSERT_EQ(buf[size_t(k)], 255 - 0x20 - k) << k;
    const auto reports = Sim->ReportsSent();
    // One report is the write, the other the read request. The caller's STOP became flags 0x07,
    // and the length 130 is sent as two bytes, low byte first.
    ASSERT_EQ(reports.size(), 2u);
    // After a write that kept the bus the read starts again (repeated START).
    EXPECT_EQ(reports[1], (std::vector<uint8_t>{0xC2, 0x40, 0x07, 130, 0}));
}

TEST_F(Lib260, FailuresHaveTheirOwnStatus) {
    uint8_t buf[4] = {1, 2, 3, 4};
    // A value no call would give, so the zero seen afterwards was written by the failed call.
    uint32_t n = 99;
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x50, 6, buf, 4, &n), FT260_I2C_ADDRESS_NACK);
    EXPECT_EQ(n, 0u);
    n = 99;
    EXPECT_EQ(FT260_I2CMaster_Read(H, 0x50, 6, buf, 4, &n), FT260_I2C_ADDRESS_NACK);
    EXPECT_EQ(n, 0u);
    Sim->NextError = 0x08;
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x40, 6, buf, 4, &n), FT260_I2C_DATA_NACK);
    Sim->NextError = 0x10;
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x40, 6, buf, 4, &n), FT260_I2C_BUS_ERROR);
    // After an error the master is reset.
    EXPECT_EQ(Sim->Features.back(), (std::vector<uint8_t>{0xA1, 0x20}));
    Sim->AnswerReads = false;
    EXPECT_EQ(FT260_I2CMaster_Read(H, 0x40, 4, buf, 4, &n), FT260_I2C_TIMEOUT);
    EXPECT_EQ(n, 0u);
    Sim->AnswerReads = true;
    // About a thousand million polls: the time limit has to end the wait, not the count.
    Sim->BusyPolls = 1 << 30; // never finishes
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x40, 6, buf, 4, &n), FT260_I2C_TIMEOUT);
    Sim->BusyPolls = 0;

    // Refused by the arguments alone: a length of zero, and 0x80, which is past the 7-bit address
    // range.
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x40, 6, buf, 0, &n), FT260_INVALID_PARAMETER);
    EXPECT_EQ(FT260_I2CMaster_Read(H, 0x40, 6, buf, 0, &n), FT260_INVALID_PARAMETER);
    EXPECT_EQ(FT260_I2CMaster_Write(H, 0x80, 6, buf, 1, &n), FT260_INVALID_PARAMETER);
    EXPECT_EQ(FT260_I2CMaster_Write(nullptr, 0x40, 6, buf, 1, &n), FT260_INVALID_HANDLE);

    // A value that no open returned. The library must turn it down without reading through it.
    FT260_HANDLE other = reinterpret_cast<FT260_HANDLE>(uintptr_t(0xBAD));
    EXPECT_EQ(FT260_I2CMaster_Read(other, 0x40, 6, buf, 1, &n), FT260_INVALID_HANDLE);
    EXPECT_EQ(FT260_Close(other), FT260_INVALID_HANDLE);
    // Starts non-null to show that a failed open clears the caller's handle.
    FT260_HANDLE none = reinterpret_cast<FT260_HANDLE>(1);
    EXPECT_EQ(FT260_OpenByDevicePath(L"/dev/nothing", &none), FT260_DEVICE_OPEN_FAIL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(FT260_OpenByDevicePath(nullptr, &none), FT260_INVALID_PARAMETER);
    // Every status has a text of its own.
    std::set<std::string> texts;
    // The set drops duplicates, so ten entries mean that no two of the statuses 0 to 9 share a
    // text.
    for (int s = 0; s <= 9; ++s)
        texts.insert(FT260_StatusText(FT260_STATUS(s)));
    EXPECT_EQ(texts.size(), 10u);
}

TEST_F(Lib260, ClosedHandleIsRefused) {
    FT260_HANDLE h2 = nullptr;
    ASSERT_EQ(FT260_OpenByDevicePath(L"/dev/hidraw-ft", &h2), FT260_OK);
    // The fixture's own handle is the other live transport.
    EXPECT_EQ(Sim->Live, 2);
    EXPECT_EQ(FT260_Close(h2), FT260_OK);
    EXPECT_EQ(Sim->Live, 1);
    uint8_t b = 0;
    uint32_t n = 0;
    // h2 still has its old value, so the library must have forgotten the handle at the close. The
    // second close is refused for the same reason.
    EXPECT_EQ(FT260_I2CMaster_Write(h2, 0x40, 6, &b, 1, &n), FT260_INVALID_HANDLE);
    EXPECT_EQ(FT260_Close(h2), FT260_INVALID_HANDLE);
}

} // namespace
