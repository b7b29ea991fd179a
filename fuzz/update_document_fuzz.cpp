// The update document's checks against wx's XML reader, which builds and frees its tree
// recursively. For any body: the nesting count that keeps deep documents from the reader and
// the reader agree on every document the reader accepts (deeper than 32 elements exactly when
// the reader's tree is), and the comparison with the published build runs without a report.
#include "large_stack.h"

#include "update/NestingDepth.h"
#include "update/UpdateCheck.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int depthOf(const wxXmlNode *node)
{
    int deepest = 0;
    for (const wxXmlNode *child = node->GetChildren(); child != nullptr; child = child->GetNext())
        if (child->GetType() == wxXML_ELEMENT_NODE)
            deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static wxInitializer initializer(*argc, *argv);
    return initializer.IsOk() ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size > update::maximumDocumentBytes)
        return -1;
    // The body as the fetch hands it over: UTF-8 text.
    const wxString body = wxString::FromUTF8(reinterpret_cast<const char *>(data), size);
    const std::string text = body.utf8_string();

    const bool refused = update::nestsDeeperThan(text, update::maximumNesting);
    bool read = false;
    int depth = 0;
    runOnLargeStack([&] {
        wxLogNull quiet;
        wxXmlDocument document;
        wxMemoryInputStream in(text.data(), text.size());
        read = document.Load(in, "UTF-8", wxXMLDOC_NONE) && document.GetRoot() != nullptr;
        depth = read ? depthOf(document.GetRoot()) : 0;
    }, text.size() * 256); // "<a>" a level; wx frees its tree one call per level
    if (read && refused != (depth > update::maximumNesting)) {
        std::fprintf(stderr, "update_document_fuzz: the reader's tree is %d elements deep, the count says %s\n",
                     depth, refused ? "deeper than 32" : "32 or less");
        std::abort();
    }
    update::compareWithPublished(body, 20220701);
    return 0;
}
