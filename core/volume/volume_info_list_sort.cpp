#include "core_internal.h"

// Selection sort by relinking: each position in turn receives the smallest
// volume number among the nodes from there on.
extern "C" VolumeInfo *ZARNVolumeInfoListSort(VolumeInfo *list)
{
    VolumeInfo *head = nullptr;
    VolumeInfo **tail = &head;
    while (list) {
        VolumeInfo **min = &list;
        for (VolumeInfo **p = &list->next; *p; p = &(*p)->next)
            if ((*p)->number < (*min)->number) min = p;
        VolumeInfo *node = *min;
        *min = node->next;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    return head;
}
