-- Invoicing: the school kit's SAT product key, so that an order with the kit (P00000001) can be
-- invoiced like any other; its components are listed under it and carry no amount.
INSERT INTO DATOS_ADICIONALES (DATO_ADICIONAL_ID, NOM_TABLA, ELEM_ID, TIPO_REG, CLAVE) VALUES (17062, 'ARTICULOS', 1062, 2, '60121100');
COMMIT;
