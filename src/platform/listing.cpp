// The lists of a folder's names, and the results of listings, alike on both systems.
#include "platform/listing.h"

#include <string>
#include <vector>

#include "platform/platform.h"

namespace polderix {

Result ListingFailed(ListingStep step, ListingCause cause, int systemError) {
  Result listing;
  if (cause == ListingCause::OutOfMemory) {
    listing.Fail(ErrorKind::OutOfMemory, "out of memory", 0, systemError);
  } else if (step == ListingStep::Opening && cause == ListingCause::NotFound) {
    listing.Fail(ErrorKind::NoSuchFile, "no such folder", 0, systemError);
  } else if (step == ListingStep::Opening) {
    listing.Fail(ErrorKind::CannotOpen, "cannot be opened", 0, systemError);
  } else {
    listing.Fail(ErrorKind::CannotRead, "cannot be read", 0, systemError);
  }
  return listing;
}

Result ListedToTheEnd() {
  Result listing;
  return listing;
}

FileList ListFiles(const std::string& folder, std::string_view pattern) {
  FileList names;
  static_cast<Result&>(names) = ForEachListedName(folder, pattern, [&names](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  // A listing that failed, the names not fitting in the memory left included, holds no names.
  if (!names) std::vector<std::string>().swap(names);
  return names;
}

FileCount CountFiles(const std::string& folder, std::string_view pattern) {
  FileCount counted;
  static_cast<Result&>(counted) =
      ForEachListedName(folder, pattern, [&counted](std::string_view name) {
        ++counted.Count;
        counted.NameBytes += name.size();
        return true;
      });
  if (!counted) {
    counted.Count = 0;
    counted.NameBytes = 0;
  }
  return counted;
}

}  // namespace polderix
