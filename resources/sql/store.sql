select p.alc_code, p.product_v_code, p.name, p.capacity,
       pr.short_name as producer_name, pr.inn as producer_inn, pr.kpp as producer_kpp,
       im.short_name as importer_name, im.inn as importer_inn, im.kpp as importer_kpp,
       s.form_a_reg_id, s.form_b_reg_id, s.qty, s.id_product, s.store_kind,
       (select count(*) from store_fmarks f where f.id_store_position = s.id) as fmarks_cnt
from store s
inner join products p on p.id = s.id_product
inner join persons pr on pr.id = p.id_producer
left join persons im on im.id = p.id_importer
where :store_kind = -1 or s.store_kind = :store_kind
order by s.store_kind, p.product_v_code, p.name
