// The channels a delivery thread serves: how many there are and each one by its number. The
// delivery thread asks on every pass; the capture manager, which owns the channels, is the source.
// Every call is safe from any thread.
#pragma once

namespace capture {

class CChannel;

class IChannelSource {
  public:
    // Channels 0 to ChannelCount() - 1 are served.
    virtual int ChannelCount() const = 0;
    // The channel when it has been made and is looked up without a lock, else null; makes none.
    virtual CChannel* KnownChannel(int number) const = 0;
    // The channel, made by this first use of its number; null only when memory runs out.
    virtual CChannel* GetChannel(int number) = 0;

  protected:
    ~IChannelSource() = default;
};

}  // namespace capture
