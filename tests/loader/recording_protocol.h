// Test doubles for the image loaders: a protocol object that records every WriteData and
// ReadData call and can fail one on demand, and a fixture with a virtual PC (scripted keys),
// the console captured with the bars it drew, and a scratch folder.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "machine.h"
#include "progress_bars.h"
#include "protocol.h"

struct Transfer {
  dword address;
  std::size_t count;
  std::vector<byte> data;  // kept only while the recorder keeps data
  byte bank;
  std::int16_t ifBank;
};

// What the recorder's target memory holds at an address.
inline byte memoryAt(dword address) { return static_cast<byte>(address * 7 + 3); }

class RecordingProtocol : public TProtocol {
 public:
  std::vector<Transfer> writes;
  std::vector<Transfer> reads;
  // The call (counted from 0, writes and reads apart) that fails with failCode.
  std::size_t failAt = static_cast<std::size_t>(-1);
  std::int16_t failCode = errWriteData;
  bool keepData = true;
  // Runs while a block is in flight, with the call's number: a key pressed meanwhile is seen
  // between this block and the next.
  std::function<void(std::size_t)> duringCall;

  std::int16_t WriteData(dword address, byte* data, byte S_counter) override {
    return record(writes, address, data, S_counter);
  }
  std::int16_t ReadData(dword address, byte* data, byte S_counter) override {
    for (int i = 0; i < S_counter; ++i) data[i] = memoryAt(address + static_cast<dword>(i));
    return record(reads, address, data, S_counter);
  }

 private:
  std::int16_t record(std::vector<Transfer>& calls, dword address, const byte* data, byte n) {
    const std::size_t call = calls.size();
    Transfer t{address, n, {}, bank, ifBank};
    if (keepData) t.data.assign(data, data + n);
    calls.push_back(std::move(t));
    if (duringCall) duringCall(call);
    return errorCode = call == failAt ? failCode : ok;
  }
};

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keySource = std::make_unique<platform::ScriptedKeys>();
    keys = keySource.get();
    machine.setKeySource(std::move(keySource));
    con::setPassThrough(true);
    con::setCapture(&console);
    TProtocol::errorCode = ok;
    TProtocol::data_length = 16;
    TProtocol::bank = 0;
    TProtocol::ifBank = 0;
    std::string pattern = (std::filesystem::temp_directory_path() / "loader.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    con::setCapture(nullptr);
    con::setPassThrough(false);
    TProtocol::data_length = 16;
    std::filesystem::remove_all(folder);
  }

  std::string path(const std::string& name) const { return (folder / name).string(); }

  std::string writeFile(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  static std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> folderContents() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Every bar drawn, in order (progress_bars.h).
  std::vector<Bar> bars() const { return barsIn(console); }
  std::vector<int> percents() const { return percentsIn(console); }

  platform::Machine machine;
  platform::MachineScope scope{machine};
  platform::ScriptedKeys* keys = nullptr;
  std::string console;
  std::filesystem::path folder;
  RecordingProtocol target;
};
