-- Индексы поиска. Не меняют ни таблиц, ни версии метаданных: файл читается
-- любой версией программы. Создаются при каждом запуске, если их нет.

-- Таблица: docs (накладные: по рег. номеру ЕГАИС, GUID, предыдущей версии, преемнику, состояниям для выгрузки и УТМ, id и версии на сервере,
-- список накладных в порядке дат)
CREATE INDEX IF NOT EXISTS idx_docs_wbr_id ON docs (wbr_id);;
CREATE INDEX IF NOT EXISTS idx_docs_guid ON docs (guid);;
CREATE INDEX IF NOT EXISTS idx_docs_id_shipper_number ON docs (id_shipper, number);;
CREATE INDEX IF NOT EXISTS idx_docs_id_new_doc ON docs (id_new_doc);;
CREATE INDEX IF NOT EXISTS idx_docs_srv_state_id_client ON docs (srv_state, id_client);;
CREATE INDEX IF NOT EXISTS idx_docs_utm_state_id_client ON docs (utm_state, id_client);;
CREATE INDEX IF NOT EXISTS idx_docs_srv_id ON docs (srv_id);;
CREATE INDEX IF NOT EXISTS idx_docs_srv_obj_ver ON docs (srv_obj_ver);;
-- Список накладных по порядку дат. Частичный: годится только запросу с условием
-- на id_client, чтобы поиск по дате и номеру накладной шёл по своему индексу.
CREATE INDEX IF NOT EXISTS idx_docs_doc_date_id ON docs (doc_date, id) WHERE id_client IS NOT NULL;;

-- Таблица: doc_positions (строки накладной; строки без справки А; строки товара)
CREATE INDEX IF NOT EXISTS idx_doc_positions_id_doc ON doc_positions (id_doc);;
CREATE INDEX IF NOT EXISTS idx_doc_positions_form_a_reg_id ON doc_positions (form_a_reg_id);;
CREATE INDEX IF NOT EXISTS idx_doc_positions_id_product ON doc_positions (id_product);;

-- Таблица: doc_fmarks (марки строки накладной; накладные магазина, с которыми ушла марка)
CREATE INDEX IF NOT EXISTS idx_doc_fmarks_id_doc_position ON doc_fmarks (id_doc_position);;
CREATE INDEX IF NOT EXISTS idx_doc_fmarks_fmark ON doc_fmarks (fmark);;

-- Таблица: doc_tickets (квитанции накладной; состояние выгрузки, id и версия на сервере)
CREATE INDEX IF NOT EXISTS idx_doc_tickets_id_doc ON doc_tickets (id_doc);;
CREATE INDEX IF NOT EXISTS idx_doc_tickets_srv_state ON doc_tickets (srv_state);;
CREATE INDEX IF NOT EXISTS idx_doc_tickets_srv_id ON doc_tickets (srv_id);;
CREATE INDEX IF NOT EXISTS idx_doc_tickets_srv_obj_ver ON doc_tickets (srv_obj_ver);;

-- Таблица: acts (акты: по GUID, накладной, виду и номеру, состояниям выгрузки и УТМ, id и версии на сервере)
CREATE INDEX IF NOT EXISTS idx_acts_guid ON acts (guid);;
CREATE INDEX IF NOT EXISTS idx_acts_id_doc ON acts (id_doc);;
CREATE INDEX IF NOT EXISTS idx_acts_id_type_act_num ON acts (id_type, act_num);;
CREATE INDEX IF NOT EXISTS idx_acts_srv_state ON acts (srv_state);;
CREATE INDEX IF NOT EXISTS idx_acts_utm_state ON acts (utm_state);;
CREATE INDEX IF NOT EXISTS idx_acts_srv_id ON acts (srv_id);;
CREATE INDEX IF NOT EXISTS idx_acts_srv_obj_ver ON acts (srv_obj_ver);;

-- Таблица: act_positions (строки акта; строки товара)
CREATE INDEX IF NOT EXISTS idx_act_positions_id_act ON act_positions (id_act);;
CREATE INDEX IF NOT EXISTS idx_act_positions_id_product ON act_positions (id_product);;

-- Таблица: act_fmarks (марки строки акта; акты списания, с которыми ушла марка)
CREATE INDEX IF NOT EXISTS idx_act_fmarks_id_act_position ON act_fmarks (id_act_position);;
CREATE INDEX IF NOT EXISTS idx_act_fmarks_fmark ON act_fmarks (fmark);;

-- Таблица: act_tickets (квитанции акта; состояние выгрузки, id и версия на сервере)
CREATE INDEX IF NOT EXISTS idx_act_tickets_id_act ON act_tickets (id_act);;
CREATE INDEX IF NOT EXISTS idx_act_tickets_srv_state ON act_tickets (srv_state);;
CREATE INDEX IF NOT EXISTS idx_act_tickets_srv_id ON act_tickets (srv_id);;
CREATE INDEX IF NOT EXISTS idx_act_tickets_srv_obj_ver ON act_tickets (srv_obj_ver);;

-- Таблица: bills (чеки: по кассе, номеру и смене, состоянию выгрузки, id и версии на сервере).
-- Индекс по кассе и номеру без смены заменён им: номер чека повторяется в каждой смене.
DROP INDEX IF EXISTS idx_bills_cr_no_bill_no;;
CREATE INDEX IF NOT EXISTS idx_bills_cr_no_bill_no_shift_no ON bills (cr_no, bill_no, shift_no);;
CREATE INDEX IF NOT EXISTS idx_bills_srv_state_id_client ON bills (srv_state, id_client);;
CREATE INDEX IF NOT EXISTS idx_bills_srv_id ON bills (srv_id);;
CREATE INDEX IF NOT EXISTS idx_bills_srv_obj_ver ON bills (srv_obj_ver);;

-- Таблица: bill_positions (строки чека; проданная марка; строки товара)
CREATE INDEX IF NOT EXISTS idx_bill_positions_id_bill ON bill_positions (id_bill);;
CREATE INDEX IF NOT EXISTS idx_bill_positions_pdf ON bill_positions (pdf);;
CREATE INDEX IF NOT EXISTS idx_bill_positions_id_product ON bill_positions (id_product);;

-- Таблица: settings (параметр по имени: строк прибавляется с чеками, ответ УТМ на которые не получен)
CREATE INDEX IF NOT EXISTS idx_settings_param_name ON settings (param_name);;

-- Таблица: persons (организации по рег. номеру ЕГАИС)
CREATE INDEX IF NOT EXISTS idx_persons_client_reg_id ON persons (client_reg_id);;

-- Таблица: addresses (адрес по значению)
CREATE INDEX IF NOT EXISTS idx_addresses_description ON addresses (description);;

-- Таблица: products (продукция по алкокоду и штрихкоду EAN)
CREATE INDEX IF NOT EXISTS idx_products_alc_code ON products (alc_code);;
CREATE INDEX IF NOT EXISTS idx_products_ean ON products (ean);;

-- Таблица: store (остатки по справке Б)
CREATE INDEX IF NOT EXISTS idx_store_form_b_reg_id ON store (form_b_reg_id);;

-- Таблица: store_fmarks (марки позиции остатков)
CREATE INDEX IF NOT EXISTS idx_store_fmarks_id_store_position ON store_fmarks (id_store_position);;
