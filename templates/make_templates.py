#!/usr/bin/env python3
"""Writes the sales-document templates of this folder (.fr3 XML, the subset src/platform/report reads).

Run it from this folder after changing a layout: python3 make_templates.py
Every template reads its document through its own queries keyed by the variable DOCTO_ID and
prints the variables the PDF renderings set; a variable a rendering does not set prints empty.
"""
from xml.sax.saxutils import quoteattr

PAGE_WIDTH = 718.1107  # 190 mm of A4 between 10 mm margins, in designer pixels
STAMP_VARS = ["SELLO_SAT", "QRCODE", "UUID", "CERTIFICADO_SAT", "FECHA_TIMBRADO", "SELLO_CFD", "CADENA_ORIGINAL"]
CFD_VARS = ["CADENA_ORIGINAL", "ANO_APROBACION", "NO_APROBACION"]


def num(v):
    return ("%.4f" % v).rstrip("0").rstrip(".").replace(".", ",")


def height_of(pt):
    return str(-round(pt * 96 / 72))


class Builder:
    def __init__(self):
        self.count = 0

    def memo(self, left, top, width, height, text, pt=8, bold=False, align="haLeft", frame=0, fill=None,
             fmt=None, stretch=False, valign="vaTop", wrap=True, font="Arial"):
        self.count += 1
        a = [("Name", "Memo%d" % self.count), ("Left", num(left)), ("Top", num(top)), ("Width", num(width)),
             ("Height", num(height))]
        if stretch:
            a.append(("StretchMode", "smActualHeight"))
        if fmt:
            a += [("DisplayFormat.FormatStr", fmt), ("DisplayFormat.Kind", "fkNumeric")]
        a += [("Font.Charset", "1"), ("Font.Color", "0"), ("Font.Height", height_of(pt)), ("Font.Name", font),
              ("Font.Style", "1" if bold else "0"), ("Frame.Typ", str(frame))]
        if fill is not None:
            a.append(("Fill.BackColor", str(fill)))
        a += [("HAlign", align), ("ParentFont", "False"), ("VAlign", valign)]
        if not wrap:
            a.append(("WordWrap", "False"))
        a.append(("Text", text))
        return "<TfrxMemoView " + " ".join("%s=%s" % (k, quoteattr(v, {'"': "&#34;", "\n": "&#13;&#10;"})) for k, v in a) + "/>"

    def line(self, left, top, width):
        self.count += 1
        return '<TfrxLineView Name="Line%d" Left="%s" Top="%s" Width="%s" Height="0" Color="0" Frame.Typ="4" Frame.Width="0,5"/>' % (
            self.count, num(left), num(top), num(width))

    def qr(self, left, top, size, variable):
        self.count += 1
        return ('<TfrxBarcode2DView Name="QR%d" Left="%s" Top="%s" Width="%s" Height="%s" BarType="bcCodeQR" '
                'BarProperties.Encoding="qrAuto" BarProperties.QuietZone="0" BarProperties.ErrorLevels="ecM" '
                'BarProperties.PixelSize="4" Expression="&#60;%s&#62;" Frame.Typ="0" Rotation="0" ShowText="False" '
                'QuietZone="0"/>') % (self.count, num(left), num(top), num(size), num(size), variable)


def band(cls, name, top, height, views, extra=""):
    return '    <%s Name="%s" Height="%s" Left="0" Top="%s" Width="%s"%s>\n%s\n    </%s>' % (
        cls, name, num(height), num(top), num(PAGE_WIDTH), extra, "\n".join("      " + v for v in views), cls)


def prop_params(params):
    """The designer's PropData for a query's parameter list: name, DataType, expression."""
    out = bytearray()
    for key, val in (("pLeft", 8), ("pTop", 8)):
        out += bytes([len(key)]) + key.encode() + bytes([2, val])
    out += bytes([10]) + b"Parameters" + bytes([1])
    for name, dtype, expr in params:
        escaped = expr.replace("<", "&#60;").replace(">", "&#62;").replace('"', "&#34;")
        s = (' Name="%s" DataType="%s" Expression="%s"' % (name, dtype, escaped)).encode("cp1252")
        out += bytes([1, 6, len(s)]) + s + bytes([0])
    out += bytes([0])
    return out.hex().upper()


def query(name, sql, params=(("DOCTO_ID", "ftInteger", "<DOCTO_ID>"),)):
    text = sql.strip().replace("\n", "&#13;&#10;")
    return ('    <TfrxFIBQuery Name="%s" UserName="%s" CloseDataSource="True" IgnoreDupParams="False" '
            'SQL.Text=%s PropData="%s"/>') % (name, name, quoteattr(text).replace("&amp;#13;&amp;#10;", "&#13;&#10;"),
                                             prop_params(params) if params else prop_params([]))


EMPRESA = "SELECT FIRST 1 NOMBRE, RFC, CALLE, CIUDAD, ESTADO, CODIGO_POSTAL, REGIMEN_FISCAL FROM DATOS_EMPRESA"



def sales_sources(header, lines, key):
    """The document and its lines, for the sales (DOCTOS_VE) and point-of-sale (DOCTOS_PV) tables."""
    return dict(
        docto="""SELECT D.FOLIO, D.FECHA, D.DESCRIPCION, D.IMPORTE_NETO, D.TOTAL_IMPUESTOS, C.NOMBRE AS CLIENTE,
  DC.RFC_CURP, DC.CALLE, DC.CODIGO_POSTAL
FROM %s D
JOIN CLIENTES C ON C.CLIENTE_ID = D.CLIENTE_ID
LEFT JOIN DIRS_CLIENTES DC ON DC.DIR_CLI_ID = D.DIR_CLI_ID
WHERE D.%s = :DOCTO_ID""" % (header, key),
        det="""SELECT DD.POSICION, DD.CLAVE_ARTICULO, A.NOMBRE AS ARTICULO, A.UNIDAD_VENTA, DD.UNIDADES,
  DD.PRECIO_UNITARIO, DD.PCTJE_DSCTO, DD.PRECIO_TOTAL_NETO
FROM %s DD
JOIN ARTICULOS A ON A.ARTICULO_ID = DD.ARTICULO_ID
WHERE DD.%s = :DOCTO_ID
ORDER BY DD.POSICION, DD.%s_DET_ID""" % (lines, key, key[:-3]))


SOURCES = {
    "VE": sales_sources("DOCTOS_VE", "DOCTOS_VE_DET", "DOCTO_VE_ID"),
    "PV": sales_sources("DOCTOS_PV", "DOCTOS_PV_DET", "DOCTO_PV_ID"),
    "PA": dict(
        docto="""SELECT D.FOLIO, D.FECHA, D.DESCRIPCION, C.NOMBRE AS CLIENTE, DC.RFC_CURP, DC.CALLE, DC.CODIGO_POSTAL,
  (SELECT SUM(I.IMPORTE + I.IMPUESTO) FROM IMPORTES_DOCTOS_CC I WHERE I.DOCTO_CC_ID = D.DOCTO_CC_ID) AS TOTAL
FROM DOCTOS_CC D
JOIN CLIENTES C ON C.CLIENTE_ID = D.CLIENTE_ID
LEFT JOIN DIRS_CLIENTES DC ON DC.CLIENTE_ID = D.CLIENTE_ID AND DC.ES_DIR_PPAL = 'S'
WHERE D.DOCTO_CC_ID = :DOCTO_ID""",
        det="""SELECT F.FOLIO AS FOLIO_PAGADO, F.FECHA AS FECHA_PAGADO, I.IMPORTE, I.IMPUESTO, I.IMPORTE + I.IMPUESTO AS PAGADO
FROM IMPORTES_DOCTOS_CC I
JOIN DOCTOS_CC F ON F.DOCTO_CC_ID = I.DOCTO_CC_ACR_ID
WHERE I.DOCTO_CC_ID = :DOCTO_ID
ORDER BY I.IMPTE_DOCTO_CC_ID"""),
}


def template(title, module, mode):
    """mode: "CFDI" (stamped), "CFD" (self-sealed) or "" (remission)."""
    b = Builder()
    variables = ["DOCTO_ID", "TT_LETRA", "SELLO_DIGITAL", "CERTIFICADO"]
    if mode == "CFDI":
        variables += STAMP_VARS
    elif mode == "CFD":
        variables += CFD_VARS
    w = PAGE_WIDTH
    title_views = [
        b.memo(0, 0, 440, 22, '[dsEmpresa."NOMBRE"]', pt=13, bold=True),
        b.memo(0, 24, 440, 16, 'RFC: [dsEmpresa."RFC"]', pt=9),
        b.memo(0, 40, 440, 30, '[dsEmpresa."CALLE"], [dsEmpresa."CIUDAD"], [dsEmpresa."ESTADO"], C.P. [dsEmpresa."CODIGO_POSTAL"]', pt=8),
        b.memo(0, 70, 440, 16, 'Régimen fiscal: [dsEmpresa."REGIMEN_FISCAL"]', pt=8),
        b.memo(450, 0, w - 450, 22, title, pt=12, bold=True, align="haCenter", frame=15, fill=15790320, valign="vaCenter"),
        b.memo(450, 24, w - 450, 16, 'Folio: [dsDocto."FOLIO"]', pt=10, bold=True, align="haRight"),
        b.memo(450, 40, w - 450, 16, "Fecha: [FormatDateTime('dd/mm/yyyy', <dsDocto.\"FECHA\">)]", pt=9, align="haRight"),
    ]
    top = 92
    if mode == "CFDI":
        title_views += [
            b.memo(0, top, w, 16, "Folio fiscal (UUID): [UUID]", pt=8, bold=True),
            b.memo(0, top + 16, 360, 16, "No. de certificado del emisor: [CERTIFICADO]", pt=8),
            b.memo(360, top + 16, w - 360, 16, "No. de certificado del SAT: [CERTIFICADO_SAT]", pt=8),
            b.memo(0, top + 32, w, 16, "Fecha y hora de certificación: [FECHA_TIMBRADO]", pt=8),
        ]
        top += 52
    elif mode == "CFD":
        title_views += [
            b.memo(0, top, 360, 16, "No. de certificado: [CERTIFICADO]", pt=8),
            b.memo(360, top, w - 360, 16, "Año y número de aprobación: [ANO_APROBACION] [NO_APROBACION]", pt=8),
        ]
        top += 20
    title_views += [
        b.line(0, top, w),
        b.memo(0, top + 4, w, 16, 'Cliente: [dsDocto."CLIENTE"]', pt=9, bold=True),
        b.memo(0, top + 20, 300, 16, 'RFC: [dsDocto."RFC_CURP"]', pt=8),
        b.memo(300, top + 20, w - 300, 16, 'C.P.: [dsDocto."CODIGO_POSTAL"]', pt=8),
        b.memo(0, top + 36, w, 30, 'Domicilio: [dsDocto."CALLE"]', pt=8),
    ]
    title_height = top + 70

    if module == "PA":
        cols = [(0, 150, "Documento pagado", 'dsDet."FOLIO_PAGADO"', None, "haLeft"),
                (150, 150, "Fecha", "FormatDateTime('dd/mm/yyyy', <dsDet.\"FECHA_PAGADO\">)", None, "haLeft"),
                (300, 140, "Importe", 'dsDet."IMPORTE"', "#,##0.00", "haRight"),
                (440, 130, "Impuesto", 'dsDet."IMPUESTO"', "#,##0.00", "haRight"),
                (570, w - 570, "Pagado", 'dsDet."PAGADO"', "#,##0.00", "haRight")]
    else:
        cols = [(0, 80, "Clave", 'dsDet."CLAVE_ARTICULO"', None, "haLeft"),
                (80, 290, "Descripción", 'dsDet."ARTICULO"', None, "haLeft"),
                (370, 60, "Unidad", 'dsDet."UNIDAD_VENTA"', None, "haCenter"),
                (430, 80, "Cantidad", 'dsDet."UNIDADES"', "#,##0.00", "haRight"),
                (510, 100, "Precio unitario", 'dsDet."PRECIO_UNITARIO"', "#,##0.00", "haRight"),
                (610, w - 610, "Importe", 'dsDet."PRECIO_TOTAL_NETO"', "#,##0.00", "haRight")]
    header = [b.memo(x, 0, cw, 18, label, pt=8, bold=True, align=al, frame=15, fill=14737632, valign="vaCenter")
              for x, cw, label, _, _, al in cols]
    rows = [b.memo(x, 0, cw, 16, "[%s]" % expr, pt=8, align=al, frame=3, fmt=f, stretch=True)
            for x, cw, _, expr, f, al in cols]

    if module == "PA":
        totals = [
            b.memo(430, 4, 180, 18, "Total pagado:", pt=9, bold=True, align="haRight"),
            b.memo(610, 4, w - 610, 18, "[FormatFloat('#,##0.00', SUM(<dsDet.\"PAGADO\">, MasterData1))]", pt=9, bold=True, align="haRight"),
        ]
    else:
        totals = [
            b.memo(430, 4, 180, 16, "Subtotal:", pt=8, align="haRight"),
            b.memo(610, 4, w - 610, 16, "[FormatFloat('#,##0.00', SUM(<dsDet.\"PRECIO_TOTAL_NETO\">, MasterData1))]", pt=8, align="haRight"),
            b.memo(430, 20, 180, 16, "Impuestos:", pt=8, align="haRight"),
            b.memo(610, 20, w - 610, 16, "[FormatFloat('#,##0.00', <dsDocto.\"TOTAL_IMPUESTOS\">)]", pt=8, align="haRight"),
            b.memo(430, 36, 180, 18, "Total:", pt=9, bold=True, align="haRight"),
            b.memo(610, 36, w - 610, 18, "[FormatFloat('#,##0.00', <dsDocto.\"IMPORTE_NETO\"> + <dsDocto.\"TOTAL_IMPUESTOS\">)]", pt=9, bold=True, align="haRight"),
        ]
    totals.append(b.memo(0, 4, 420, 48, "Importe con letra: [TT_LETRA]", pt=8, stretch=True))

    bands = [band("TfrxReportTitle", "ReportTitle1", 0, title_height, title_views),
             band("TfrxHeader", "Header1", title_height + 10, 18, header, ' ReprintOnNewPage="True"'),
             band("TfrxMasterData", "MasterData1", title_height + 40, 16, rows,
                  ' DataSet="dsDet" DataSetName="dsDet" RowCount="0" Stretched="True"'),
             band("TfrxFooter", "Footer1", title_height + 70, 58, totals, ' Stretched="True"')]

    top = title_height + 140
    seals = []
    if mode == "CFDI":
        seals = [("Sello digital del CFDI:", "SELLO_DIGITAL"), ("Sello digital del SAT:", "SELLO_SAT"),
                 ("Cadena original del complemento de certificación digital del SAT:", "CADENA_ORIGINAL")]
    elif mode == "CFD":
        seals = [("Sello digital:", "SELLO_DIGITAL"), ("Cadena original:", "CADENA_ORIGINAL")]
    if seals:
        x = 150 if mode == "CFDI" else 0
        summary = []
        if mode == "CFDI":
            summary.append(b.qr(0, 6, 140, "QRCODE"))
        label, var = seals[0]
        summary += [b.memo(x, 4, w - x, 12, label, pt=7, bold=True),
                    b.memo(x, 16, w - x, 12, "[%s]" % var, pt=6, stretch=True, font="Courier New")]
        if mode == "CFDI":
            # The stamp repeats the document's seal; it is printed apart only when it differs.
            summary.append(b.memo(x, 30, w - x, 12, "[IIF((<SELLO_CFD> = '') or (<SELLO_CFD> = <SELLO_DIGITAL>), '', "
                                  "'Sello del CFDI en el timbre: ' + <SELLO_CFD>)]", pt=6, stretch=True, font="Courier New"))
        names = ["Child%d" % (i + 1) for i in range(len(seals) - 1)]
        bands.append(band("TfrxReportSummary", "ReportSummary1", top, 150 if mode == "CFDI" else 30, summary,
                          ' Stretched="True"' + (' Child="%s"' % names[0] if names else "")))
        for i, (label, var) in enumerate(seals[1:]):
            top += 160
            nxt = ' Child="%s"' % names[i + 1] if i + 1 < len(names) else ""
            bands.append(band("TfrxChild", names[i], top, 30,
                              [b.memo(x, 2, w - x, 12, label, pt=7, bold=True),
                               b.memo(x, 14, w - x, 12, "[%s]" % var, pt=6, stretch=True, font="Courier New")],
                              ' Stretched="True"' + nxt))
    if not mode:
        # A remission carries no seal; whatever seal and certificate a rendering hands over is printed.
        bands.append(band("TfrxReportSummary", "ReportSummary1", top, 30, [
            b.memo(0, 4, w, 12, "[IIF(<CERTIFICADO> = '', '', 'No. de certificado: ' + <CERTIFICADO>)]", pt=7, stretch=True),
            b.memo(0, 16, w, 12, "[IIF(<SELLO_DIGITAL> = '', '', 'Sello digital: ' + <SELLO_DIGITAL>)]", pt=6,
                   stretch=True, font="Courier New")], ' Stretched="True"'))
    note = {"CFDI": "Este documento es una representación impresa de un CFDI.",
            "CFD": "Este documento es una representación impresa de un comprobante fiscal digital.",
            "": "Este documento no es un comprobante fiscal."}[mode]
    bands.append(band("TfrxPageFooter", "PageFooter1", top + 200, 22,
                      [b.line(0, 2, w), b.memo(0, 4, 500, 16, note, pt=7),
                       b.memo(500, 4, w - 500, 16, "Página [Page#] de [TotalPages#]", pt=7, align="haRight")]))

    queries = [query("dsEmpresa", EMPRESA, params=()), query("dsDocto", SOURCES[module]["docto"]),
               query("dsDet", SOURCES[module]["det"])]
    var_items = "\n".join('    <item Name="%s" Value="%s"/>' % (v, "0" if v == "DOCTO_ID" else "&#39;&#39;")
                          for v in variables)
    return """<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="6.9.3" DotMatrixReport="False" PreviewOptions.Buttons="4095" PreviewOptions.Zoom="1" PrintOptions.Printer="Default" PrintOptions.PrintOnSheet="0" ReportOptions.Description.Text="%s" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets>
    <item DataSet="dsEmpresa" DataSetName="dsEmpresa"/>
    <item DataSet="dsDocto" DataSetName="dsDocto"/>
    <item DataSet="dsDet" DataSetName="dsDet"/>
  </Datasets>
  <Variables>
    <item Name=" Documento"/>
%s
  </Variables>
  <TfrxDataPage Name="Data" Height="1000" Left="0" Top="0" Width="1000">
%s
  </TfrxDataPage>
  <TfrxReportPage Name="Page1" PaperWidth="215,9" PaperHeight="279,4" PaperSize="1" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10" Frame.Typ="0">
%s
  </TfrxReportPage>
</TfrxReport>
""" % (title, var_items, "\n".join(queries), "\n".join(bands))


TEMPLATES = [
    ("Factura_VE_CFDI.fr3", "FACTURA", "VE", "CFDI"),
    ("Factura_VE_CFD.fr3", "FACTURA", "VE", "CFD"),
    ("Factura_PV_CFDI.fr3", "FACTURA", "PV", "CFDI"),
    ("Factura_PV_CFD.fr3", "FACTURA", "PV", "CFD"),
    ("Credito_VE_CFDI.fr3", "NOTA DE CRÉDITO", "VE", "CFDI"),
    ("Credito_PV_CFDI.fr3", "NOTA DE CRÉDITO", "PV", "CFDI"),
    ("Pago_CFDI.fr3", "RECIBO DE PAGO", "PA", "CFDI"),
    ("Remision.fr3", "REMISIÓN", "VE", ""),
    ("Factura_VE_CFDI40.fr3", "FACTURA CFDI 4.0", "VE", "CFDI"),
    ("Factura_PV_CFDI40.fr3", "FACTURA CFDI 4.0", "PV", "CFDI"),
    ("Credito_VE_CFDI40.fr3", "NOTA DE CRÉDITO CFDI 4.0", "VE", "CFDI"),
    ("Credito_PV_CFDI40.fr3", "NOTA DE CRÉDITO CFDI 4.0", "PV", "CFDI"),
    ("Pago_CFDI40.fr3", "RECIBO DE PAGO CFDI 4.0", "PA", "CFDI"),
    ("DOCTO_REM.fr3", "REMISIÓN", "VE", ""),
]

if __name__ == "__main__":
    for name, title, module, mode in TEMPLATES:
        with open(name, "w", encoding="utf-8", newline="\n") as f:
            f.write(template(title, module, mode))
