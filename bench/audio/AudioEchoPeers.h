// The two outside echo cancellers the echo suppressor is measured against,
// each driven in 10-ms frames the way its own documentation asks: SpeexDSP's
// canceller with its preprocessor's residual echo suppression, and WebRTC
// audio processing's canceller with the extended filter and delay-agnostic
// mode on. Shared by the echo benchmark and the quality harness.
#pragma once

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

// The adaptive filter covers the longest path the harness builds (240 ms)
// plus its room response.
inline int EchoPeerFilterLength(int rate)
{
    return rate * 300 / 1000;
}

class SpeexEchoPeer
{
public:
    // The preprocessor gives each block back one block later.
    static constexpr int kOutputDelayBlocks = 1;

    explicit SpeexEchoPeer(int rate) : block_(rate / 100), out_((size_t)block_)
    {
        echo_ = speex_echo_state_init(block_, EchoPeerFilterLength(rate));
        speex_echo_ctl(echo_, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
        pre_ = speex_preprocess_state_init(block_, rate);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_ECHO_STATE, echo_);
        int off = 0;
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_AGC, &off);
        speex_preprocess_ctl(pre_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
    }
    ~SpeexEchoPeer()
    {
        speex_preprocess_state_destroy(pre_);
        speex_echo_state_destroy(echo_);
    }
    SpeexEchoPeer(const SpeexEchoPeer &) = delete;
    SpeexEchoPeer &operator=(const SpeexEchoPeer &) = delete;

    // One 10-ms block: the loudspeaker block and the microphone block that
    // ends at the same instant; the output replaces mic.
    void Process(const spx_int16_t *speaker, spx_int16_t *mic)
    {
        speex_echo_cancellation(echo_, mic, speaker, out_.data());
        speex_preprocess_run(pre_, out_.data());
        std::memcpy(mic, out_.data(), out_.size() * sizeof(spx_int16_t));
    }

private:
    int block_;
    std::vector<spx_int16_t> out_;
    SpeexEchoState *echo_;
    SpeexPreprocessState *pre_;
};

class WebRtcEchoPeer
{
public:
    static constexpr int kOutputDelayBlocks = 0;

    explicit WebRtcEchoPeer(int rate) : rate_(rate)
    {
        webrtc::Config config;
        config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
        config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        apm_->echo_cancellation()->enable_drift_compensation(false);
        apm_->echo_cancellation()->Enable(true);
    }
    WebRtcEchoPeer(const WebRtcEchoPeer &) = delete;
    WebRtcEchoPeer &operator=(const WebRtcEchoPeer &) = delete;

    void Process(const int16_t *speaker, int16_t *mic)
    {
        size_t block = (size_t)rate_ / 100;
        Fill(&render_, speaker, block);
        apm_->ProcessReverseStream(&render_);
        Fill(&capture_, mic, block);
        apm_->set_stream_delay_ms(0);
        apm_->ProcessStream(&capture_);
        std::memcpy(mic, capture_.data_, block * sizeof(int16_t));
    }

private:
    void Fill(webrtc::AudioFrame *frame, const int16_t *samples, size_t block)
    {
        frame->sample_rate_hz_ = rate_;
        frame->samples_per_channel_ = block;
        frame->num_channels_ = 1;
        std::memcpy(frame->data_, samples, block * sizeof(int16_t));
    }

    int rate_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame render_, capture_;
};
