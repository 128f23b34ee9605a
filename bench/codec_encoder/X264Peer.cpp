// libx264 as the encoder benchmark's peer, in a unit of its own: its NAL
// type names clash with libopenh264's.
#include "X264Peer.h"

#include <cstddef>
#include <cstdint>

extern "C" {
#include <x264.h>
}

std::vector<unsigned char> EncodeX264(const std::vector<unsigned char> &clip, int width, int height, int frames,
                                      int fps, int kbps, int threads, const char *preset)
{
    const size_t frameBytes = (size_t)width * height * 3 / 2;
    x264_param_t p;
    if (x264_param_default_preset(&p, preset, "zerolatency") < 0)
        return {};
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.i_threads = threads;
    p.i_bframe = 0;
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_slice_max_size = 1200;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = kbps;
    p.rc.i_vbv_max_bitrate = kbps;
    p.rc.i_vbv_buffer_size = kbps;
    p.b_annexb = 1;
    p.i_log_level = X264_LOG_NONE;
    x264_param_apply_profile(&p, "high");
    x264_t *h = x264_encoder_open(&p);
    if (h == nullptr)
        return {};
    x264_picture_t in, out;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_I420;
    in.img.i_plane = 3;
    in.img.i_stride[0] = width;
    in.img.i_stride[1] = in.img.i_stride[2] = width / 2;
    std::vector<unsigned char> stream;
    x264_nal_t *nals = nullptr;
    int count = 0;
    for (int n = 0; n < frames; n++)
    {
        unsigned char *f = const_cast<unsigned char *>(clip.data()) + (size_t)n * frameBytes;
        in.img.plane[0] = f;
        in.img.plane[1] = f + width * height;
        in.img.plane[2] = f + width * height * 5 / 4;
        in.i_pts = n;
        const int size = x264_encoder_encode(h, &nals, &count, &in, &out);
        if (size > 0)
            stream.insert(stream.end(), nals[0].p_payload, nals[0].p_payload + size);
    }
    while (x264_encoder_delayed_frames(h) > 0)
    {
        const int size = x264_encoder_encode(h, &nals, &count, nullptr, &out);
        if (size <= 0)
            break;
        stream.insert(stream.end(), nals[0].p_payload, nals[0].p_payload + size);
    }
    x264_encoder_close(h);
    return stream;
}

