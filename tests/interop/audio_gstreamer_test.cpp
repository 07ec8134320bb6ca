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

#include "gst_rtsp_peer.h"
#include "recorder/audio_host.h"
#include "sim_driver_fixture.h"

namespace {

using namespace std::chrono_literals;
using korvela::testing::RunCommand;
using AudioGStreamerTest = korvela::testing::SimDriverFixture;

TEST_F(AudioGStreamerTest, ReceivedBytesEqualWhatFfmpegCopies) {
  korvela::testing::GstRtspPeer gst;
  ASSERT_TRUE(gst.Start("digest", false, "--user root --password system")) << gst.error();
  StartCamera("IQ765", camsim::AuthMode::kDigest);
  setup.parameters[2] = std::to_string(gst.port());
  setup.parameters[101] = "Count=1; IsStereo=0";
  korvela::recorder::AudioCallback callback;
  korvela::recorder::AudioFormatList formats;
  ASSERT_TRUE(OpenDriver());
  korvela::ipcapture::IIPAudioCapture2* capture = (*driver)->GetAudioCapture2();
  ASSERT_NE(capture, nullptr);
  ASSERT_TRUE(capture->OpenChannel(1, 0, &callback, &formats));
  ASSERT_TRUE(callback.WaitForFrames(40, 60s)) << sink.Count("");  // about 4 s
  EXPECT_TRUE(capture->CloseChannel(1));
  driver.reset();  // before the callback goes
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
