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

Result ListFiles(const std::string& folder, std::string_view pattern,
                 std::vector<std::string>& names) {
  names.clear();
  Result listing = ForEachListedName(folder, pattern, [&names](std::string_view name) {
    names.emplace_back(name);
    return true;
  });
  // A listing that failed, the names not fitting in the memory left included, holds no names.
  if (!listing) std::vector<std::string>().swap(names);
  return listing;
}

Result CountFiles(const std::string& folder, std::string_view pattern, FileCount& counted) {
  counted = FileCount();
  Result listing = ForEachListedName(folder, pattern, [&counted](std::string_view name) {
    ++counted.Count;
    counted.NameBytes += name.size();
    return true;
  });
  if (!listing) counted = FileCount();
  return listing;
}

}  // namespace polderix
