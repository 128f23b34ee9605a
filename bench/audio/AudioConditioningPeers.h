// The outside references of the capture conditioning stages, each running
// one feature alone on 10-ms mono frames: SpeexDSP's preprocessor (denoiser,
// AGC or VAD) and WebRTC audio processing (noise suppression, adaptive
// digital gain control or voice detection). Shared by the conditioning
// benchmark and the quality harness.
#pragma once

#include <speex/speex_preprocess.h>
#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdint>
#include <cstring>
#include <memory>

enum class ConditioningFeature
{
    kDenoise,
    kGain,
    kVoice
};

class SpeexConditioningPeer
{
public:
    // agcLevel is the AGC's target RMS in sample units (SpeexDSP's own
    // default is 8000).
    SpeexConditioningPeer(int rate, ConditioningFeature feature, float agcLevel = 8000.0f)
    {
        state_ = speex_preprocess_state_init(rate / 100, rate);
        int on = 1, off = 0;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE,
                             feature == ConditioningFeature::kDenoise ? &on : &off);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC, feature == ConditioningFeature::kGain ? &on : &off);
        // Only asked for when wanted: SpeexDSP prints a warning on every
        // VAD setting, off included.
        if (feature == ConditioningFeature::kVoice)
            speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_VAD, &on);
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DEREVERB, &off);
        if (feature == ConditioningFeature::kGain)
            speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_AGC_LEVEL, &agcLevel);
    }
    ~SpeexConditioningPeer() { speex_preprocess_state_destroy(state_); }
    SpeexConditioningPeer(const SpeexConditioningPeer &) = delete;
    SpeexConditioningPeer &operator=(const SpeexConditioningPeer &) = delete;

    // One 10-ms frame in place; the VAD's verdict (1 speech) with the VAD on.
    int Process(int16_t *frame) { return speex_preprocess_run(state_, frame); }

private:
    SpeexPreprocessState *state_;
};

class WebRtcConditioningPeer
{
public:
    // For the gain control: adaptive digital mode, its target as dB below
    // full scale (WebRTC's own default is 3).
    WebRtcConditioningPeer(int rate, ConditioningFeature feature,
                           webrtc::NoiseSuppression::Level level = webrtc::NoiseSuppression::kModerate,
                           int targetDbfs = 3)
        : rate_(rate)
    {
        webrtc::Config config;
        // The experimental AGC drives an analog volume this harness does not
        // have.
        config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
        apm_.reset(webrtc::AudioProcessing::Create(config));
        switch (feature)
        {
        case ConditioningFeature::kDenoise:
            apm_->noise_suppression()->set_level(level);
            apm_->noise_suppression()->Enable(true);
            break;
        case ConditioningFeature::kGain:
            apm_->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
            apm_->gain_control()->set_target_level_dbfs(targetDbfs);
            apm_->gain_control()->Enable(true);
            break;
        case ConditioningFeature::kVoice:
            apm_->voice_detection()->set_frame_size_ms(10);
            apm_->voice_detection()->Enable(true);
            break;
        }
        frame_.sample_rate_hz_ = rate;
        frame_.samples_per_channel_ = (size_t)rate / 100;
        frame_.num_channels_ = 1;
    }
    WebRtcConditioningPeer(const WebRtcConditioningPeer &) = delete;
    WebRtcConditioningPeer &operator=(const WebRtcConditioningPeer &) = delete;

    // One 10-ms frame in place; the voice detector's verdict (1 speech).
    int Process(int16_t *samples)
    {
        size_t block = (size_t)rate_ / 100;
        frame_.sample_rate_hz_ = rate_;
        frame_.samples_per_channel_ = block;
        frame_.num_channels_ = 1;
        std::memcpy(frame_.data_, samples, block * sizeof(int16_t));
        frame_.vad_activity_ = webrtc::AudioFrame::kVadUnknown;
        apm_->ProcessStream(&frame_);
        std::memcpy(samples, frame_.data_, block * sizeof(int16_t));
        return apm_->voice_detection()->is_enabled() && apm_->voice_detection()->stream_has_voice() ? 1 : 0;
    }

private:
    int rate_;
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame frame_;
};
