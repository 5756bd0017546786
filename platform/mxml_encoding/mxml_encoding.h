/*
 * The XML library's input-encoding setting.  The device's build of
 * Mini-XML carries it; the published Mini-XML has none, so this small
 * library supplies it on other systems.  The setting is process-wide.
 */
#ifndef MXML_ENCODING_H
#define MXML_ENCODING_H

#ifdef __cplusplus
extern "C" {
#endif

int mxmlGetInputEncoding(void);
void mxmlSetInputEncoding(int encoding);

#ifdef __cplusplus
}
#endif

#endif
