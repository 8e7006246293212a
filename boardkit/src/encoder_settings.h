// A board channel's encoder and picture settings as the board SDK keeps them: the resolution codes
// of the encoded stream and of the DSP's preview frames, the cached picture values and the
// bit-rate control mode the board last accepted. Plain values, at the channel's reset defaults
// when made; the channel owns one. Written by application threads (the settings exports) and the
// ZKV_InitDSPs thread (the registry load), read by the boot's configuration and the preview
// drawing; the application serialises the calls for one channel.
#pragma once

namespace boardkit {

struct EncoderSettings {
    // Resolution code of the DSP's preview frames, coded like ZKV_PICTURE_FORMAT: 0 is a
    // 352-wide preview, any other value a 704-wide one whose frames hold their two fields one
    // after the other. Nothing sets another value than 0; the configuration sends it to the DSP.
    int m_nPreviewFormat = 0;
    // The channel's ZKV_PICTURE_FORMAT, loaded from the registry when the board opens.
    int m_nEncodeRes = 0;
    // Cached picture settings.
    int m_nBrightness = 134;
    int m_nContrast = 80;
    int m_nHue = 138;
    int m_nSaturation = 128;
    // ZKV_BITRATE_CONTROL_MODE last accepted (by quantiser).
    int m_nBitrateMode = 1;
};

}  // namespace boardkit
