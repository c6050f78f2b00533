/*
 * Counts the links to a shared object in an atomic number and deletes the object when the last
 * link is released.
 */
#include "library/DynamicLink.h"

#include "library/LibraryTexts.h"
#include "library/MessagesSystem.h"

namespace kestrin {

CDynamicLinkObject::~CDynamicLinkObject()
{
    if (refCount.load() != 0)
        ReportInternalError("%s: %s", "CDynamicLinkObject::~CDynamicLinkObject",
                            qUtf8Printable(LibraryText(LibText::DeletingOfReferenced)));
}

void CDynamicLinkObject::AddRef(CDynamicLinkObject* object)
{
    if (object)
        object->refCount.fetch_add(1);
}

void CDynamicLinkObject::Release(CDynamicLinkObject* object)
{
    // fetch_sub returns the count before the subtraction, so 1 means the last link.
    if (object && object->refCount.fetch_sub(1) == 1)
        delete object;
}

} // namespace kestrin
