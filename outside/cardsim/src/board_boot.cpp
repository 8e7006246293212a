// The boot as the board sees it: the DSP's run state and DDR check word as reads answer them,
// the reset, the start registers' seven-write sequence that starts a program, and which program
// a start runs (the DDR set-up, then the stub once the table and stub images are loaded) or
// refuses. Called from the memory requests (board.cpp) with the board's lock held.
#include <cstdint>

#include "board.h"

namespace cardsim::detail {

namespace {

constexpr std::uint32_t kRunBlockFirst = ZKV_DSP_ID_AND_START;
constexpr std::uint32_t kRunBlockEnd = 0x1E050050u;
constexpr std::uint32_t kDdrReadyCheckWord = 0x00000001u;

}  // namespace

std::uint32_t Board::ReadWordLocked(std::uint32_t address) {
    switch (address) {
        case ZKV_DSP_RUN_STATE:
            switch (state_) {
                case BoardState::kPoweredOn:
                case BoardState::kReset:
                case BoardState::kDdrReady:
                    return VEXA_DSP_TRAPPED;
                case BoardState::kDdrRunning:
                    if (behaviour_.ddr_run_state) return *behaviour_.ddr_run_state;
                    if (polls_left_ > 0) {
                        polls_left_--;
                        return VEXA_DSP_RUNNING;
                    }
                    state_ = BoardState::kDdrReady;
                    return VEXA_DSP_TRAPPED;
                case BoardState::kRunning:
                    return VEXA_DSP_RUNNING;
                case BoardState::kRefused:
                    return refused_run_state_;
            }
            return VEXA_DSP_EXCEPTION;
        case ZKV_DSP_DDR_CHECK:
            if (state_ == BoardState::kDdrReady || state_ == BoardState::kRunning)
                return behaviour_.check_word.value_or(kDdrReadyCheckWord);
            return ZKV_DSP_DDR_CHECK_FAILED;
        case ZKV_GPIO_DATA_REG: {
            const std::uint32_t inputs = memory_.Read(ZKV_GPIO_DIRECTION_REG);
            return (memory_.Read(ZKV_GPIO_DATA_REG) & ~inputs) | (gpio_inputs_ & inputs);
        }
        default:
            return memory_.Read(address);
    }
}

void Board::WriteWordLocked(std::uint32_t address, std::uint32_t value) {
    if (address == ZKV_DSP_RESET) {
        if (value == 1) ResetDspLocked();
        return;
    }
    if (address >= kRunBlockFirst && address < kRunBlockEnd) {
        memory_.Write(address, value);
        RunSequenceLocked(address, value);
        return;
    }
    memory_.Write(address, value);
}

// The start of a program: seven register writes in a fixed order, the last one starts it. Any
// other write to the start registers is a wrong boot.
void Board::RunSequenceLocked(std::uint32_t address, std::uint32_t value) {
    if (address == ZKV_DSP_START_FIRST && value == 0) {
        sequence_step_ = 1;
        return;
    }
    bool ok = false;
    switch (sequence_step_) {
        case 1:
            ok = address == ZKV_DSP_START_ADDRESS;
            start_address_ = value;
            break;
        case 2:
            ok = address == ZKV_DSP_START_0x100 && value == 0x100;
            break;
        case 3:
            ok = address == ZKV_DSP_START_DSP_BASE && value == MOXQEL_EVB_DSP;
            break;
        case 4:
            ok = address == ZKV_DSP_ID_AND_START && value == start_address_;
            break;
        case 5:
            ok = address == ZKV_DSP_RUN && value == 1;
            break;
        case 6:
            ok = address == ZKV_DSP_START_LAST && value == 0;
            break;
        default:
            ok = false;
    }
    if (!ok) {
        sequence_step_ = 0;
        RefuseLocked();
        return;
    }
    if (++sequence_step_ == 7) {
        sequence_step_ = 0;
        StartProgramLocked(start_address_);
    }
}

void Board::StartProgramLocked(std::uint32_t address) {
    if (address == MOXQEL_EVB_ESRAM && state_ == BoardState::kReset && ddr_data_ && ddr_code_) {
        state_ = BoardState::kDdrRunning;
        polls_left_ = behaviour_.polls_before_trap;
    } else if (address == ZKV_DSP_STUB_IMAGE && state_ == BoardState::kDdrReady && stub_refusal_) {
        RefuseLocked(*stub_refusal_);
    } else if (address == ZKV_DSP_STUB_IMAGE && state_ == BoardState::kDdrReady && table_ &&
               stub_) {
        state_ = BoardState::kRunning;
    } else {
        RefuseLocked();
    }
}

void Board::RefuseLocked(std::uint32_t run_state) {
    state_ = BoardState::kRefused;
    refused_run_state_ = run_state;
}

void Board::ResetDspLocked() {
    state_ = BoardState::kReset;
    sequence_step_ = 0;
    ddr_data_ = ddr_code_ = table_ = stub_ = false;
    settings_ = BoardSettings{};
    SettingsChangedLocked();
    memory_.Write(ZKV_DSP_ID_AND_START, ZKV_DSP_ID_VALUE);
}

}  // namespace cardsim::detail
