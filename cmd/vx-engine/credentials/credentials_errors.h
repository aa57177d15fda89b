// The codes of what a credentials file can be refused for, one per kind
// of refusal; the messages say which check it was.
#pragma once

#include <string_view>

namespace vx::cmd {

// No path, a relative one, or one that is not a plain file with one name
// inside a folder below the volume root, with plain folders all the way.
inline constexpr std::string_view kCredentialsPathRefused = "credentials_path_refused";
// The file's protection or its folder's.
inline constexpr std::string_view kCredentialsACLRefused = "credentials_acl_refused";
// The path named another file by the time it was consumed.
inline constexpr std::string_view kCredentialsFileChanged = "credentials_file_changed";
// The file is still there after its deletion.
inline constexpr std::string_view kCredentialsNotDeleted = "credentials_not_deleted";
// Too long, or not UTF-8.
inline constexpr std::string_view kCredentialsContentRefused = "credentials_content_refused";
// The JSON itself.
inline constexpr std::string_view kCredentialsJsonInvalid = "credentials_json_invalid";
// A value its field's rule refuses.
inline constexpr std::string_view kCredentialsFieldInvalid = "credentials_field_invalid";
// A value the command line gave as well.
inline constexpr std::string_view kCredentialsConflict = "credentials_conflict";

}  // namespace vx::cmd
