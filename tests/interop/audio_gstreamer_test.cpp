// Audio input through libveltrano.so's exports from GStreamer's RTSP server
// (a sine from audiotestsrc as PCMU, Digest): the camera simulator answers
// the OIDs, camera parameter 2 points the channel at GStreamer. Each session
// gets its own pipeline, so the sine starts from the same sample for every
// client: what the recorder received must equal what ffmpeg copies out of
// its own session, byte for byte.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "camsim/camsim.h"
#include "gst_rtsp_peer.h"
#include "recorder/audio_host.h"
#include "recorder/debug_sink.h"
#include "recorder/device_setup.h"
#include "recorder/driver_library.h"
#include "recorder/frame_allocator.h"

namespace {

using namespace std::chrono_literals;

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(AudioGStreamerTest, ReceivedBytesEqualWhatFfmpegCopies) {
  korvela::testing::GstRtspPeer gst;
  ASSERT_TRUE(gst.Start("digest", false, "--user root --password system")) << gst.error();
  std::string error;
  auto sim = camsim::Simulator::Start(camsim::SimulatorOptions(), &error);
  ASSERT_TRUE(sim) << error;

  korvela::recorder::DriverLibrary library;
  ASSERT_TRUE(library.Load()) << library.error();
  korvela::recorder::DebugSink sink;
  korvela::recorder::FrameAllocator allocator;
  korvela::recorder::DeviceSetup setup;
  setup.model = "IQ765";
  setup.address = "127.0.0.1";
  setup.port = sim->camera(0).http_port();
  setup.user_name = "root";
  setup.password = "system";
  korvela::recorder::DeviceSetup::FillReferenceParameters(setup.parameters);
  setup.parameters[2] = std::to_string(gst.port());
  setup.parameters[101] = "Count=1; IsStereo=0";
  korvela::recorder::AudioCallback callback;
  korvela::recorder::AudioFormatList formats;
  {
    korvela::recorder::DriverHandle driver(library.exports());
    ASSERT_TRUE(driver && driver->Open(&sink, &allocator, &setup));
    korvela::ipcapture::IIPAudioCapture2* capture = driver->GetAudioCapture2();
    ASSERT_NE(capture, nullptr);
    ASSERT_TRUE(capture->OpenChannel(1, 0, &callback, &formats));
    ASSERT_TRUE(callback.WaitForFrames(40, 60s)) << sink.Count("");  // about 4 s
    EXPECT_TRUE(capture->CloseChannel(1));
  }
  std::vector<uint8_t> received;
  for (const auto& f : callback.Frames())
    received.insert(received.end(), f.data.begin(), f.data.end());

  const std::string path = ::testing::TempDir() + "/gstreamer.ul";
  const std::string url =
      "rtsp://root:system@127.0.0.1:" + std::to_string(gst.port()) + "/now.mp4?mm=a";
  const std::string out = RunCommand("ffmpeg -v error -y -rtsp_transport udp -i '" + url +
                                     "' -t 3 -c:a copy -f mulaw " + path);
  EXPECT_EQ(out, "");
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> copied{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
  ASSERT_GE(copied.size(), 8000u * 2) << out;
  ASSERT_GE(received.size(), copied.size());
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), received.begin()));
}

}  // namespace
