// What the listings of both systems share: the result of a listing, and the lists made from
// a walk of a folder's names. Each system gives the walk (ForEachListedName); the rest is here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "text/error.h"

namespace polderix {

// Where a listing failed: at the opening of the directory, or at a read of it.
enum class ListingStep { Opening, Reading };
// What the system's error says, as far as the result tells it apart.
enum class ListingCause { OutOfMemory, NotFound, Other };

// The failed listing's result: OutOfMemory, NoSuchFile (a folder not found at its opening),
// CannotOpen or CannotRead, with the system's error number kept.
Result ListingFailed(ListingStep step, ListingCause cause, int systemError);
// The result of a listing read to its end.
Result ListedToTheEnd();

// Calls found with each name ListFiles(folder, pattern) delivers, until it returns false (the
// listing is then not Ok, CannotRead); memory running out on the way gives OutOfMemory. One
// for each system.
Result ForEachListedName(const std::string& folder, std::string_view pattern,
                         const std::function<bool(std::string_view name)>& found);

}  // namespace polderix
