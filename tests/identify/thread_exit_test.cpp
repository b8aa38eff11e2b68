// Reading, encoding, loading and identifying on a thread of their own register nothing to be
// done when that thread ends: such a registration allocates, and where memory has run out the
// system ends the process over it. This program stands in for the system's registration of a
// thread's own objects' destructors (glibc) and counts the registrations of a watched thread.
#include <dlfcn.h>
#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "identify/identify.h"
#include "identify/index.h"
#include "package/assembly.h"
#include "package/encoder.h"
#include "package/loader.h"
#include "reader/reader.h"

namespace {

std::atomic<bool> watching{false};
pthread_t watched;
std::atomic<int> registrations{0};

}  // namespace

extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso) {
  if (watching.load() && pthread_equal(pthread_self(), watched)) ++registrations;
  using Register = int (*)(void (*)(void*), void*, void*);
  static const auto real = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "__cxa_thread_atexit_impl"));
  return real(destructor, object, dso);
}

namespace polderix {
namespace {

// Registrations made on a new thread while it runs body.
template <typename Body>
int RegistrationsOf(Body body) {
  registrations = 0;
  std::thread t([&] {
    watched = pthread_self();
    watching = true;
    body();
    watching = false;
  });
  t.join();
  return registrations.load();
}

TEST(ThreadExitTest, TheLibraryRegistersNothingOnTheThreadsThatCallIt) {
  // The stand-in counts what an object of a thread's own registers.
  EXPECT_EQ(RegistrationsOf([] {
              thread_local std::string own;
              own = "x";
            }),
            1);

  const std::string definition =
      "<Vesk><Info><FileType>Sample</FileType><Ext>SMP</Ext></Info><FrontBlock><Pattern>"
      "<Bytes>534D50</Bytes><Pos>0</Pos></Pattern></FrontBlock><GlobalStrings><String>tail"
      "</String></GlobalStrings></Vesk>\r\n";
  std::string package;
  EXPECT_EQ(RegistrationsOf([&] {
              ElementTable table;
              const int32_t n = ParseDefinition(definition, table);
              package = AssemblePackage(
                  EncodeDefinition("s.vesk.xml", table, n, StripMode::Off).Chunk, 1);
            }),
            0);
  LoadedPackage loaded;
  const Result read = LoadPackage(package, loaded);
  ASSERT_TRUE(read);
  IdentifyIndex index;
  EXPECT_TRUE(BuildIndex(loaded, index));
  std::vector<Candidate> found;
  EXPECT_EQ(RegistrationsOf([&] { found = Identify(index, "SMP and its tail", 1024); }), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Index, 1);
}

}  // namespace
}  // namespace polderix
