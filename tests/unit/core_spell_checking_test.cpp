// Which languages the page's text fields are spell checked in: the session's
// where a dictionary is installed, an installed one where the session names
// no language.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web/context_menu.h"

namespace vorka {
namespace {

// The first two lists are the input; languages is the expected result, compared element by
// element, so its order counts.
struct Case {
  const char* what;
  std::vector<std::string> locales;
  std::vector<std::string> dictionaries;
  std::vector<std::string> languages;
};

TEST(SpellChecking, ChoosesTheSessionsLanguagesAmongTheInstalledDictionaries) {
  // The result follows the order of the locales, not of the dictionaries. In the first case
  // "de_DE.UTF-8" and "de_DE" both reduce to de_DE, which is kept once, "en_GB@euro" gives en_GB,
  // and C and POSIX add nothing. For de_CH only the bare "de" finds a match, and de_AT is taken
  // over de_DE although it is listed later, being first by name. The "C" at the end of the Chinese
  // list brings no fallback, because a language was named.
  const Case cases[] = {
      {"the session's languages without encoding or modifier, each once",
       {"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "en_GB@euro", "C.UTF-8", "C", "POSIX"},
       {"en_GB", "de", "de_DE", "fr"},
       {"de_DE", "de", "en_GB"}},
      {"a language without a dictionary is left out",
       {"de_DE.UTF-8", "de_DE", "de", "en_US", "en"},
       {"en_US"},
       {"en_US"}},
      {"a bare language takes a country's dictionary",
       {"de_CH.UTF-8", "de_CH", "de"},
       {"en_US", "de_DE", "de_AT"},
       {"de_AT"}},
      {"a named language with no dictionary at all: nothing, no other language's",
       {"zh_CN.UTF-8", "zh_CN", "zh", "C"},
       {"en_US", "de_DE"},
       {}},
      {"the C locale: American English where installed",
       {"C.UTF-8", "C"},
       {"de_DE", "en_GB", "en_US"},
       {"en_US"}},
      {"the C locale without American English: the first by name",
       {"C.UTF-8", "C"},
       {"fr_FR", "de_DE", "en_GB"},
       {"de_DE"}},
      {"POSIX and no locale names at all are as C", {"POSIX"}, {"en_US"}, {"en_US"}},
      {"no locale names", {}, {"fr"}, {"fr"}},
      {"no dictionaries: none", {"C"}, {}, {}},
      {"no dictionaries for a named language: none", {"en_US.UTF-8", "en_US", "en"}, {}, {}},
  };
  for (const Case& c : cases) {
    // Adds the case's description to a failure, since all cases run inside one test.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(web::spellCheckingLanguages(c.locales, c.dictionaries), c.languages);
  }
}

}  // namespace
}  // namespace vorka
